import type { CSSProperties } from "react";
import { safeImageSrc } from "./safety";
import { avatarLetter } from "./avatar";
import "../styles/common.css";

interface LetterAvatarProps {
  // The name whose first character is drawn when there is no picture.
  name: string;
  // The background behind the letter (usually avatarColor of the key).
  color: string;
  size?: number;
  // A picture from a peer, the server or the settings; shown only when safeImageSrc admits it.
  picture?: string | null;
  // Drawn instead of the name's first character (a group's fixed letter, an emoji).
  letter?: string;
  className?: string;
  testId?: string;
}

export function LetterAvatar({ name, color, size = 40, picture, letter, className, testId }: LetterAvatarProps) {
  const src = safeImageSrc(picture);
  const box: CSSProperties = { width: size, height: size, minWidth: size, fontSize: Math.round(size * 0.42) };
  const cls = className ? `letter-avatar ${className}` : "letter-avatar";
  if (src) {
    return <img className={cls} style={box} src={src} alt="" draggable={false} data-testid={testId} />;
  }
  return (
    <span className={cls} style={{ ...box, background: color }} aria-hidden="true" data-testid={testId}>
      {letter ?? avatarLetter(name)}
    </span>
  );
}
