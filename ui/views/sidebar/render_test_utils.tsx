// Helpers for the screen tests: finding elements by role and name, and the gestures the tests
// make (clicks, keys, typing, right-clicks, drops). Rendering itself lives in ../test_render.
import { act } from "react";
import { settle } from "../../state/test_utils";

export { renderWith, type Screen } from "../test_render";

// The accessible name as the tests read it: aria-label, else the trimmed text.
export function nameOf(element: Element): string {
  return element.getAttribute("aria-label") ?? element.textContent?.trim() ?? "";
}

export function byRole(root: ParentNode, role: string, name?: string): HTMLElement {
  const found = allByRole(root, role).find((e) => name === undefined || nameOf(e) === name);
  if (!found) {
    throw new Error(`no ${role} named ${name}`);
  }
  return found;
}

export function allByRole(root: ParentNode, role: string): HTMLElement[] {
  const implicit = role === "button" ? "button:not([role])" : role === "textbox" ? "input:not([type])" : role === "checkbox" ? 'input[type="checkbox"]' : null;
  const selector = implicit ? `[role="${role}"], ${implicit}` : `[role="${role}"]`;
  return [...root.querySelectorAll<HTMLElement>(selector)];
}

export async function flush(work: () => void = () => undefined): Promise<void> {
  await act(async () => {
    work();
    await settle();
  });
}

export async function click(element: HTMLElement): Promise<void> {
  await flush(() => element.click());
}

export async function rightClick(element: HTMLElement, x = 10, y = 10): Promise<void> {
  await flush(() => element.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: x, clientY: y })));
}

export async function key(element: HTMLElement, name: string): Promise<void> {
  await flush(() => element.dispatchEvent(new KeyboardEvent("keydown", { key: name, bubbles: true, cancelable: true })));
}

// Sets a controlled input's value the way typing does, so React sees the change.
export function typeInto(element: HTMLInputElement, text: string): void {
  act(() => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(element, text);
    element.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

// jsdom has no DataTransfer: a minimal one with the same reading and writing surface.
export function fakeDataTransfer(data: Record<string, string> = {}) {
  const store = new Map(Object.entries(data));
  return {
    get types() {
      return [...store.keys()];
    },
    getData: (type: string) => store.get(type) ?? "",
    setData: (type: string, value: string) => void store.set(type, value),
    dropEffect: "none",
    effectAllowed: "all",
  };
}

export async function dragEvent(element: HTMLElement, type: string, dataTransfer: ReturnType<typeof fakeDataTransfer>): Promise<Event> {
  const event = new Event(type, { bubbles: true, cancelable: true });
  Object.defineProperty(event, "dataTransfer", { value: dataTransfer });
  await flush(() => element.dispatchEvent(event));
  return event;
}
