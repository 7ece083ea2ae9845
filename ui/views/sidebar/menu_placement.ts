// Where a pop-up menu opens: beside the button that opened it, or at the pointer, never
// spilling out of the window.
export interface Point {
  left: number;
  top: number;
}

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export const MENU_WIDTH = 188;
export const MENU_HEIGHT = 220;
const BUTTON_GAP = 4;
const WINDOW_MARGIN = 8;

// 4 px right of and below the button; to its left when the menu would run past the window.
export function placeBesideButton(button: Box, windowWidth: number, width = MENU_WIDTH): Point {
  const right = button.right + BUTTON_GAP;
  const left = right + width > windowWidth ? button.left - BUTTON_GAP - width : right;
  return { left: Math.max(0, left), top: button.bottom + BUTTON_GAP };
}

// At the pointer, pulled back so a menu of the given size stays 8 px inside the window.
export function placeAtPointer(x: number, y: number, windowWidth: number, windowHeight: number, width = MENU_WIDTH, height = MENU_HEIGHT): Point {
  const clamp = (value: number, size: number, limit: number) => Math.max(WINDOW_MARGIN, Math.min(value, limit - size - WINDOW_MARGIN));
  return { left: clamp(x, width, windowWidth), top: clamp(y, height, windowHeight) };
}
