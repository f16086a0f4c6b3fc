import { useEffect, useState } from "react";
import { qrDataUrl, type QrOptions } from "./qr";
import "../styles/common.css";

interface QrPictureProps {
  src: string;
  size?: number;
  alt?: string;
  testId?: string;
}

// A QR picture: square, on white (scanners need the contrast whatever the theme), and
// scaled without smoothing so the modules stay sharp.
export function QrPicture({ src, size = 200, alt = "QR-код", testId }: QrPictureProps) {
  return <img className="qr-image" src={src} width={size} height={size} alt={alt} data-testid={testId} draggable={false} />;
}

interface QrImageProps extends QrOptions {
  text: string;
  size?: number;
  alt?: string;
  testId?: string;
}

// The QR code of a text, generated when shown. Until it is ready (or when the generator
// fails, which is only logged) nothing is drawn; the picture is dropped when the text
// changes or the view goes.
export function QrImage({ text, size = 200, alt, testId, width, margin, errorCorrectionLevel }: QrImageProps) {
  const [src, setSrc] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    setSrc(null);
    if (text !== "") {
      qrDataUrl(text, { width, margin, errorCorrectionLevel }).then(
        (url) => live && setSrc(url),
        () => console.warn("[qr] the QR code could not be drawn"),
      );
    }
    return () => {
      live = false;
    };
  }, [text, width, margin, errorCorrectionLevel]);
  return src ? <QrPicture src={src} size={size} alt={alt} testId={testId} /> : null;
}
