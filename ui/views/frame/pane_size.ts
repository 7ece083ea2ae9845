// Sizes of the resizable panes: where each is remembered, its limits, and how pointer drags and
// keys change it. Pure functions, so the rules are checked without a browser.

export type PaneId = "sidebar" | "history" | "variables" | "editor";

export interface PaneLimits {
  key: string;
  min: number;
  max: number;
  defaultSize: number;
}

export const PANES: Record<PaneId, PaneLimits> = {
  sidebar: { key: "orvane.sidebarWidth", min: 180, max: 480, defaultSize: 240 },
  history: { key: "orvane.rightPanelWidth", min: 220, max: 560, defaultSize: 300 },
  variables: { key: "orvane.envPanelWidth", min: 280, max: 560, defaultSize: 360 },
  editor: { key: "orvane.requestEditorHeight", min: 96, max: 900, defaultSize: 220 },
};

// The edge of the pane its splitter sits on. A pane grows when its edge moves away from its
// inside: rightward for a right edge, leftward for a left edge, downward for a bottom edge.
export type PaneEdge = "left" | "right" | "top" | "bottom";

export const KEY_STEP = 16;

export function clampPaneSize(size: number, limits: PaneLimits): number {
  return Math.min(limits.max, Math.max(limits.min, Math.round(size)));
}

// A stored value counts when it reads as a finite number; anything else (absent, blank, "abc")
// gives the default.
export function initialPaneSize(stored: string | null, limits: PaneLimits): number {
  if (stored === null || stored.trim() === "") {
    return limits.defaultSize;
  }
  const value = Number(stored);
  return Number.isFinite(value) ? clampPaneSize(value, limits) : limits.defaultSize;
}

function growsTowardStart(edge: PaneEdge): boolean {
  return edge === "left" || edge === "top";
}

// Size after the pointer moved from `startPos` to `currentPos` along the splitter's axis.
export function dragSize(startSize: number, startPos: number, currentPos: number, edge: PaneEdge, limits: PaneLimits): number {
  const moved = growsTowardStart(edge) ? startPos - currentPos : currentPos - startPos;
  return clampPaneSize(startSize + moved, limits);
}

// Size after a key on the focused splitter, or null when the key does nothing there.
export function keyboardSize(size: number, key: string, edge: PaneEdge, limits: PaneLimits): number | null {
  if (key === "Home") {
    return limits.min;
  }
  if (key === "End") {
    return limits.max;
  }
  const horizontal = edge === "left" || edge === "right";
  const [toStart, toEnd] = horizontal ? ["ArrowLeft", "ArrowRight"] : ["ArrowUp", "ArrowDown"];
  if (key !== toStart && key !== toEnd) {
    return null;
  }
  const outward = growsTowardStart(edge) ? key === toStart : key === toEnd;
  return clampPaneSize(size + (outward ? KEY_STEP : -KEY_STEP), limits);
}

// The request editor's height is limited by the pane it sits in as well: the response below
// keeps at least 140 px.
export const RESPONSE_RESERVE = 140;

export function editorContentHeight(size: number, paneHeight: number, limits: PaneLimits = PANES.editor): number {
  const roomy = paneHeight > 0 ? Math.min(size, paneHeight - RESPONSE_RESERVE) : size;
  return Math.max(limits.min, Math.min(limits.max, Math.round(roomy)));
}
