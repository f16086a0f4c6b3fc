// One sticker pack of the catalogue: cover, name, description, a sample of its stickers and
// either the owned mark or the button that buys it.
import { safeImageSrc } from "../../common/safety";
import { packButtonLabel, SAMPLE_STICKERS, type CataloguePack } from "./rules";

export interface PackCardProps {
  pack: CataloguePack;
  owned: boolean;
  buying: boolean;
  onBuy: (pack: CataloguePack) => void;
}

export function PackCard({ pack, owned, buying, onBuy }: PackCardProps) {
  const cover = safeImageSrc(pack.coverUrl);
  return (
    <article className="store-card" data-testid="store-pack" aria-label={pack.name}>
      {cover ? <img className="store-card-picture" src={cover} alt="" draggable={false} /> : null}
      <div className="store-card-body">
        <div className="store-card-name">{pack.name}</div>
        {pack.description ? <div className="store-card-description">{pack.description}</div> : null}
      </div>
      <div className="store-card-footer">
        <div className="store-pack-sample">
          {pack.stickers.slice(0, SAMPLE_STICKERS).map((s) => {
            const src = safeImageSrc(s.fileUrl);
            return src ? (
              <img key={s.id} src={src} alt={s.emoji} title={s.emoji} width={28} height={28} loading="lazy" draggable={false} />
            ) : (
              <span key={s.id} className="store-pack-sample-emoji" title={s.emoji}>{s.emoji}</span>
            );
          })}
        </div>
        {owned ? (
          <span className="store-owned">✓ Есть</span>
        ) : (
          <button type="button" className="store-buy" disabled={buying} onClick={() => onBuy(pack)}>
            {packButtonLabel(pack)}
          </button>
        )}
      </div>
    </article>
  );
}
