// The own contact card opened from the profile block. It stands in until the card view
// itself is built.
import { DialogStub } from "../ViewStub";

export interface ContactCardProps {
  nickname: string;
  publicKey: string;
  avatar: string | null;
  customId: string | null;
  onClose: () => void;
}

export function ContactCard({ onClose }: ContactCardProps) {
  return <DialogStub name="my-contact-card" title="Мой QR-код" onClose={onClose} />;
}
