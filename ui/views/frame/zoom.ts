// Page zoom for serve mode, where no desktop menu zooms the web view: the same steps and limits
// as the desktop's, applied as CSS zoom on the document. Kept for the page's lifetime only.
export const ZOOM_STEP = 0.1;
export const ZOOM_MIN = 0.5;
export const ZOOM_MAX = 3.0;

export type ZoomChange = "in" | "out" | "reset";

export function nextZoom(current: number, change: ZoomChange): number {
  if (change === "reset") {
    return 1;
  }
  const next = current + (change === "in" ? ZOOM_STEP : -ZOOM_STEP);
  return Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, next));
}

let pageZoom = 1;

export function zoomPage(change: ZoomChange): number {
  pageZoom = nextZoom(pageZoom, change);
  document.documentElement.style.setProperty("zoom", pageZoom === 1 ? "" : String(pageZoom));
  return pageZoom;
}
