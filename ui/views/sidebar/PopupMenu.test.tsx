import { afterEach, describe, expect, it, vi } from "vitest";
import { fakeCore, storeWith } from "../../state/test_utils";
import { flush, key, renderWith, type Screen } from "./render_test_utils";
import { PopupMenu, type MenuEntry } from "./PopupMenu";

let screen: Screen | null = null;
afterEach(() => {
  screen?.unmount();
  screen = null;
});

const focused = () => document.activeElement?.textContent ?? null;

function show(items: MenuEntry[], onClose = vi.fn()) {
  const opener = document.createElement("button");
  opener.textContent = "opener";
  document.body.append(opener);
  opener.focus();
  screen = renderWith(storeWith(fakeCore()), <PopupMenu label="Things" at={{ left: 0, top: 0 }} items={items} onClose={onClose} />);
  return { opener, onClose };
}

const item = (label: string, disabled = false): MenuEntry => ({ label, disabled, onSelect: () => undefined });

describe("the pop-up menu's keyboard", () => {
  it("takes the focus on its first enabled item and moves over disabled ones, wrapping", async () => {
    show([item("Off", true), item("One"), "separator", item("Two"), item("Also off", true), item("Three")]);
    expect(focused()).toBe("One");
    const steps: Array<[string, string]> = [
      ["ArrowDown", "Two"],
      ["ArrowDown", "Three"],
      ["ArrowDown", "One"],
      ["ArrowUp", "Three"],
      ["Home", "One"],
      ["End", "Three"],
    ];
    for (const [name, expected] of steps) {
      await key(document.activeElement as HTMLElement, name);
      expect([name, focused()]).toEqual([name, expected]);
    }
  });

  it("gives the focus back to what opened it when Escape closes it", async () => {
    const { opener, onClose } = show([item("One")]);
    await flush();
    await key(document.activeElement as HTMLElement, "Escape");
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(document.activeElement).toBe(opener);
    opener.remove();
  });
});
