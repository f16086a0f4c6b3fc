// One gift of the catalogue: picture, name, description and the button that opens its
// recipient chooser (drawn inside the card while open).
import type { ReactNode } from "react";
import { safeImageSrc } from "../../common/safety";
import { giftButtonLabel, type CatalogueGift } from "./rules";

export interface GiftCardProps {
  gift: CatalogueGift;
  chooser: ReactNode;
  onChoose: (gift: CatalogueGift) => void;
}

export function GiftCard({ gift, chooser, onChoose }: GiftCardProps) {
  const picture = safeImageSrc(gift.imageUrl);
  return (
    <article className="store-card" data-testid="store-gift" aria-label={gift.name}>
      {picture ? <img className="store-card-picture" src={picture} alt="" draggable={false} /> : null}
      <div className="store-card-body">
        <div className="store-card-name">{gift.name}</div>
        {gift.description ? <div className="store-card-description">{gift.description}</div> : null}
      </div>
      <div className="store-card-footer">
        <button type="button" className="store-buy" aria-expanded={chooser ? true : false} onClick={() => onChoose(gift)}>
          {giftButtonLabel(gift)}
        </button>
      </div>
      {chooser}
    </article>
  );
}
