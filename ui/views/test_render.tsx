// Rendering for the screen tests: a component inside the store's context, either mounted once
// by the test (`renderWith`) or into a root made fresh for each test of a file (`rootPerTest`).
import { act, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach } from "vitest";
import { bindActions } from "../state/actions";
import type { Store } from "../state/store";
import { AppContext } from "../state/use_store";

declare global {
  // eslint-disable-next-line no-var
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}

export interface Screen {
  container: HTMLDivElement;
  unmount(): void;
}

function inContext(store: Store, node: ReactNode) {
  return <AppContext.Provider value={{ store, actions: bindActions(store) }}>{node}</AppContext.Provider>;
}

function mount(): { container: HTMLDivElement; root: Root } {
  globalThis.IS_REACT_ACT_ENVIRONMENT = true;
  const container = document.createElement("div");
  document.body.append(container);
  return { container, root: createRoot(container) };
}

export function renderWith(store: Store, node: ReactNode): Screen {
  const { container, root } = mount();
  act(() => root.render(inContext(store, node)));
  return {
    container,
    unmount() {
      act(() => root.unmount());
      container.remove();
    },
  };
}

export interface TestRoot {
  // The current test's container.
  readonly container: HTMLDivElement;
  // Draws `node` in the store's context, in place of what the test drew before.
  render(store: Store, node: ReactNode): void;
  // Draws nothing, so that the next `render` mounts its components afresh.
  clear(): void;
}

// Call at the top of a test file: each test gets an empty attached container, unmounted and
// removed after it.
export function rootPerTest(): TestRoot {
  let current: { container: HTMLDivElement; root: Root } | null = null;
  const mounted = () => {
    if (!current) {
      throw new Error("rootPerTest: used outside a test");
    }
    return current;
  };
  beforeEach(() => {
    current = mount();
  });
  afterEach(() => {
    const { container, root } = mounted();
    act(() => root.unmount());
    container.remove();
    current = null;
  });
  return {
    get container() {
      return mounted().container;
    },
    render(store, node) {
      const { root } = mounted();
      act(() => root.render(inContext(store, node)));
    },
    clear() {
      const { root } = mounted();
      act(() => root.render(<></>));
    },
  };
}
