// Rendering helpers for the screen tests: a component inside the store's context, and the
// gestures the tests make (clicks, keys, typing, right-clicks, drops).
import { act, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { bindActions } from "../../state/actions";
import type { Store } from "../../state/store";
import { settle } from "../../state/test_utils";
import { AppContext } from "../../state/use_store";

declare global {
  // eslint-disable-next-line no-var
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}

export interface Screen {
  container: HTMLDivElement;
  unmount(): void;
}

export function renderWith(store: Store, node: ReactNode): Screen {
  globalThis.IS_REACT_ACT_ENVIRONMENT = true;
  const container = document.createElement("div");
  document.body.append(container);
  const root: Root = createRoot(container);
  act(() => root.render(<AppContext.Provider value={{ store, actions: bindActions(store) }}>{node}</AppContext.Provider>));
  return {
    container,
    unmount() {
      act(() => root.unmount());
      container.remove();
    },
  };
}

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
