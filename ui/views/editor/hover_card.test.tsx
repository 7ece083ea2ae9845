import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeCore, storeWith } from "../../state/test_utils";
import { rootPerTest } from "../test_render";
import { useHoverCard, type HoverTarget } from "./hover_card";

const token = (name: string, offset: number): HoverTarget => ({ name, key: String(offset), rect: { left: 0, top: 0, bottom: 10 } });
const A = token("a", 0);
const A_AGAIN = token("a", 0); // the same token, pointed at again from elsewhere within it
const B = token("b", 20);

// Pointer moves (`point`) and waits (`wait`), each followed by the card expected then.
type Step = ["point", HoverTarget | null, string | null] | ["wait", number, string | null];

let point: (target: HoverTarget | null) => void = () => undefined;

function Probe() {
  const hover = useHoverCard();
  point = hover.point;
  return <span data-testid="card">{hover.shown?.name ?? ""}</span>;
}

// Registered before the root, so that the fake clock is there before the mount and is put
// back only after the unmount.
beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

const screen = rootPerTest();

beforeEach(() => {
  screen.render(storeWith(fakeCore()), <Probe />);
});

const shown = () => screen.container.textContent || null;

describe("hover card timing", () => {
  it.each<[string, Step[]]>([
    [
      "shows 250 ms after the pointer lands on a token",
      [["point", A, null], ["wait", 249, null], ["wait", 1, "a"]],
    ],
    [
      "moving within the waiting token does not restart the wait",
      [["point", A, null], ["wait", 150, null], ["point", A_AGAIN, null], ["wait", 100, "a"]],
    ],
    [
      "hides 80 ms after the pointer leaves",
      [["point", A, null], ["wait", 250, "a"], ["point", null, "a"], ["wait", 79, "a"], ["wait", 1, null]],
    ],
    [
      "coming back to the shown token within 80 ms keeps it at once",
      [["point", A, null], ["wait", 250, "a"], ["point", null, "a"], ["wait", 50, "a"], ["point", A_AGAIN, "a"], ["wait", 500, "a"]],
    ],
    [
      "another token re-times the card: the old one stays until the new one is due",
      [["point", A, null], ["wait", 250, "a"], ["point", B, "a"], ["wait", 249, "a"], ["wait", 1, "b"]],
    ],
    [
      "another token before the first was shown starts the wait again",
      [["point", A, null], ["wait", 200, null], ["point", B, null], ["wait", 249, null], ["wait", 1, "b"]],
    ],
    [
      "leaving before the card is due shows nothing",
      [["point", A, null], ["wait", 100, null], ["point", null, null], ["wait", 1000, null]],
    ],
  ])("%s", (_label, steps) => {
    steps.forEach((step, index) => {
      act(() => {
        if (step[0] === "point") point(step[1]);
        else vi.advanceTimersByTime(step[1]);
      });
      expect([index, shown()]).toEqual([index, step[2]]);
    });
  });
});
