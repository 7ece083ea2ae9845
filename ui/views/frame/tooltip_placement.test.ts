import { describe, expect, it } from "vitest";
import { placeTooltip } from "./tooltip_placement";

describe("tooltip placement", () => {
  const anchor = { left: 500, top: 100, width: 40, height: 20 };
  it.each([
    // anchor, tip width, tip height, window width, side → left, top
    [anchor, 100, 24, 1280, "below", 470, 128], // centred, 8 px below
    [anchor, 100, 24, 1280, "above", 470, 68], // 8 px above
    [{ left: 0, top: 10, width: 30, height: 30 }, 100, 24, 1280, "below", 8, 48], // kept 8 px from the left
    [{ left: 1260, top: 10, width: 20, height: 30 }, 100, 24, 1280, "below", 1172, 48], // and from the right
    [anchor, 1270, 24, 1280, "below", 5, 128], // wider than the room: centred in the window
  ] as const)("%o, %i×%i in %i, %s → (%i, %i)", (box, w, h, windowWidth, side, left, top) => {
    expect(placeTooltip(box, w, h, windowWidth, side)).toEqual({ left, top });
  });
});
