import { act } from "react";
import { describe, expect, it } from "vitest";
import { fakeCore, storeWith } from "../../state/test_utils";
import { rootPerTest } from "../test_render";
import { useListHighlight } from "./use_list_highlight";

const screen = rootPerTest();

type Key = { key: string; ctrlKey?: boolean; metaKey?: boolean };

function Probe({ count, log }: { count: number; log: string[] }) {
  const { highlight, onListKey } = useListHighlight(count);
  return (
    <input
      data-highlight={highlight}
      onKeyDown={(event) => onListKey(event, { close: () => log.push("close"), choose: (index) => log.push(`choose ${index}`) })}
    />
  );
}

// Presses the keys in the field; answers what was run, the highlight after the last key and
// which keys had their default prevented.
function press(count: number, keys: Key[]) {
  const log: string[] = [];
  screen.render(storeWith(fakeCore()), <Probe count={count} log={log} />);
  const input = screen.container.querySelector("input")!;
  const prevented: string[] = [];
  for (const key of keys) {
    const event = new KeyboardEvent("keydown", { ...key, bubbles: true, cancelable: true });
    act(() => {
      input.dispatchEvent(event);
    });
    if (event.defaultPrevented) {
      prevented.push(key.key);
    }
  }
  return { log, highlight: Number(input.dataset.highlight), prevented };
}

const down = { key: "ArrowDown" };
const up = { key: "ArrowUp" };
const enter = { key: "Enter" };

describe("list highlight keys", () => {
  it.each<[string, number, Key[], { log: string[]; highlight: number; prevented: string[] }]>([
    ["ArrowDown moves to the next entry", 3, [down], { log: [], highlight: 1, prevented: ["ArrowDown"] }],
    ["ArrowUp from the first wraps to the last", 3, [up], { log: [], highlight: 2, prevented: ["ArrowUp"] }],
    ["ArrowDown from the last wraps to the first", 3, [down, down, down], { log: [], highlight: 0, prevented: ["ArrowDown", "ArrowDown", "ArrowDown"] }],
    ["Enter chooses the highlighted entry", 3, [down, enter], { log: ["choose 1"], highlight: 1, prevented: ["ArrowDown", "Enter"] }],
    ["Enter in an empty list chooses nothing", 0, [enter], { log: [], highlight: 0, prevented: [] }],
    ["Ctrl+Enter is left to the window", 3, [{ key: "Enter", ctrlKey: true }], { log: [], highlight: 0, prevented: [] }],
    ["Meta+Enter is left to the window", 3, [{ key: "Enter", metaKey: true }], { log: [], highlight: 0, prevented: [] }],
    ["Escape closes", 3, [{ key: "Escape" }], { log: ["close"], highlight: 0, prevented: ["Escape"] }],
    ["other keys are typed", 3, [{ key: "a" }], { log: [], highlight: 0, prevented: [] }],
  ])("%s", (_label, count, keys, expected) => {
    expect(press(count, keys)).toEqual(expected);
  });
});
