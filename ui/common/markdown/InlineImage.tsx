// A picture inside a message: small in the bubble, full-window on click.
import { useEffect, useState } from "react";
import { createPortal } from "react-dom";
import { safeInlineImageSrc } from "./links";
import "../../styles/markdown.css";

interface InlineImageProps {
  src: string;
  alt?: string;
}

// The picture when its source passes the picture rule; a muted stand-in otherwise (an SVG or
// oversized data: picture, an http: address), so the bubble still shows that something was sent.
export function InlineImage({ src, alt = "" }: InlineImageProps) {
  const [open, setOpen] = useState(false);
  const safe = safeInlineImageSrc(src);
  if (!safe) {
    return <span className="md-image-refused" data-testid="inline-image-refused">[изображение]</span>;
  }
  return (
    <>
      <img className="md-inline-image" loading="lazy" decoding="async" referrerPolicy="no-referrer" src={safe} alt={alt}
        draggable={false} data-testid="inline-image" onClick={() => setOpen(true)} />
      {open ? <ImageViewer src={safe} alt={alt} onClose={() => setOpen(false)} /> : null}
    </>
  );
}

interface ImageViewerProps {
  // Already checked by the caller.
  src: string;
  alt?: string;
  onClose: () => void;
}

// The full-window viewer: a click on the dark background closes it, a click on the picture
// does not. It sits in the document body, above the bubble's own clipping.
export function ImageViewer({ src, alt = "", onClose }: ImageViewerProps) {
  useEffect(() => {
    window.addEventListener("tarnik:escape", onClose);
    return () => window.removeEventListener("tarnik:escape", onClose);
  }, [onClose]);
  return createPortal(
    <div className="image-viewer" data-testid="image-viewer"
      onClick={(e) => {
        e.stopPropagation();
        if (e.target === e.currentTarget) onClose();
      }}
      onContextMenu={(e) => e.stopPropagation()}>
      <img src={src} alt={alt} referrerPolicy="no-referrer" draggable={false} />
    </div>,
    document.body,
  );
}
