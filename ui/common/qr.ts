// QR codes as PNG data URLs. The generator is loaded on first use, so it stays out of the
// page's initial script.

export type QrLevel = "L" | "M" | "Q" | "H";

export interface QrOptions {
  width?: number;
  margin?: number;
  errorCorrectionLevel?: QrLevel;
}

// The look the program uses everywhere: 200 px, a 2-module quiet zone, level M.
export const QR_DEFAULTS: Required<QrOptions> = { width: 200, margin: 2, errorCorrectionLevel: "M" };

export async function qrDataUrl(text: string, opts: QrOptions = {}): Promise<string> {
  const { toDataURL } = await import("qrcode");
  return toDataURL(text, { ...QR_DEFAULTS, ...opts, type: "image/png" });
}
