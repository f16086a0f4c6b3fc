// The own sticker packs as tabs over a grid; a sticker is sent at once to the chat's peer.
import { useState } from "react";
import { safeImageSrc } from "../../common/safety";
import type { ServerSticker, ServerStickerPack } from "../../store/records";
import { sortedStickers } from "./rules";

export interface StickerPickerProps {
  packs: ServerStickerPack[];
  onPick: (sticker: ServerSticker) => void;
  // "Перейдите в Магазин": the picker closes and the main layout shows the store.
  onOpenStore: () => void;
}

export function StickerPicker({ packs, onPick, onOpenStore }: StickerPickerProps) {
  const [chosenId, setChosenId] = useState<string | null>(packs[0]?.id ?? null);
  const chosen = packs.find((p) => p.id === chosenId) ?? packs[0] ?? null;

  return (
    <div className="sticker-picker" data-testid="sticker-picker" role="dialog" aria-label="Стикеры">
      {packs.length === 0 || !chosen ? (
        <div className="sticker-empty">
          <div className="sticker-empty-icon" aria-hidden="true">🎨</div>
          <div>У вас нет стикеров.</div>
          <button type="button" className="sticker-store-link" onClick={onOpenStore}>Перейдите в Магазин</button>
        </div>
      ) : (
        <>
          <div className="sticker-tabs" role="tablist">
            {packs.map((p) => {
              const cover = safeImageSrc(p.cover_url);
              return (
                <button key={p.id} type="button" role="tab" title={p.name} aria-label={p.name}
                  aria-selected={p.id === chosen.id}
                  className={p.id === chosen.id ? "sticker-tab active" : "sticker-tab"}
                  onClick={() => setChosenId(p.id)}>
                  {cover ? <img src={cover} alt="" width={24} height={24} draggable={false} /> : p.name.slice(0, 3)}
                </button>
              );
            })}
          </div>
          <div className="sticker-grid" role="tabpanel">
            {sortedStickers(chosen.stickers ?? []).map((s) => {
              const src = safeImageSrc(s.file_url);
              return (
                <button key={s.id} type="button" className="sticker-cell" title={s.emoji} aria-label={s.emoji || "Стикер"}
                  data-testid="sticker" onClick={() => onPick(s)}>
                  {src ? <img src={src} alt={s.emoji} loading="lazy" draggable={false} /> : <span>{s.emoji}</span>}
                </button>
              );
            })}
          </div>
        </>
      )}
    </div>
  );
}
