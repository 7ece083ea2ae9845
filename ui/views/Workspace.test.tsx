import { act } from "react";
import { beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { Store } from "../state/store";
import { fakeCore, makeCollection, makeRequest, makeResponse, settle, storeWith, type FakeCore } from "../state/test_utils";
import { rootPerTest } from "./test_render";
import { Workspace } from "./Workspace";

const screen = rootPerTest();

// The request pane and the panels are loaded on demand; loaded once here, they appear within
// the same settled click as in the window after its first use.
beforeAll(async () => {
  await Promise.all([import("./frame/RequestPane"), import("./frame/RightPanel"), import("./import/ImportDialog")]);
});

function render(store: Store) {
  screen.render(store, <Workspace />);
}

const byLabel = <T extends HTMLElement>(label: string) => {
  const element = screen.container.querySelector<T>(`[aria-label="${label}"]`);
  if (!element) {
    throw new Error(`nothing labelled ${label}`);
  }
  return element;
};

const button = (text: string) => {
  // A button's name is its text, its label, or its first text ahead of a key hint ("Send ⌘↵").
  const found = [...screen.container.querySelectorAll("button")].find(
    (b) => b.textContent?.trim() === text || b.getAttribute("aria-label") === text || b.firstChild?.textContent?.trim() === text,
  );
  if (!found) {
    throw new Error(`no button ${text}`);
  }
  return found;
};

// Sets a controlled input's value the way typing does, so React sees the change.
function type(element: HTMLInputElement | HTMLTextAreaElement, text: string) {
  const proto = element instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  Object.getOwnPropertyDescriptor(proto, "value")!.set!.call(element, text);
  element.dispatchEvent(new Event("input", { bubbles: true }));
}

async function click(element: HTMLElement) {
  await act(async () => {
    element.click();
    await settle();
  });
}

describe("the workspace screen", () => {
  let core: FakeCore;
  const collection = makeCollection({ name: "Demo" });
  const request = makeRequest({ collectionId: collection.id, name: "List users", url: "" });

  beforeEach(() => {
    core = fakeCore({
      parse_query_rows: () => [],
      suggest_request_name: (a) => a.name,
      send_request: (a) => ({
        response: makeResponse({ status: 201, statusText: "Created", body: '{"id":7}', bodyBytes: 8, latencyMs: 42 }),
        tests: [
          { name: "Status is 201", passed: true },
          { name: "Has id", passed: false, error: "Expected id" },
        ],
        postScriptError: null,
        postVariables: null,
        url: (a.draft as { url: string }).url,
        environment: null,
        notices: [],
      }),
      record_send: () => ({ environment: null, historyError: null }),
    });
  });

  it("opens a request, edits its URL, sends it and shows status, time, size, body, tests and history", async () => {
    const store = storeWith(core, { collections: [collection], requests: [request], expandedCollectionIds: [collection.id], historyOpen: true });
    render(store);
    await click(button("GET List users"));
    expect(screen.container.querySelector('[role="tab"][aria-selected="true"]')?.textContent).toContain("List users");

    act(() => type(byLabel<HTMLInputElement>("URL"), "http://127.0.0.1:9/users"));
    expect(byLabel<HTMLInputElement>("URL").value).toBe("http://127.0.0.1:9/users");
    expect(screen.container.querySelector('[aria-label="unsaved changes"]')).not.toBeNull();

    await click(button("Send"));
    expect(byLabel("Response status").textContent).toBe("201 Created");
    expect(byLabel("Response time").textContent).toBe("42 ms");
    expect(byLabel("Response size").textContent).toBe("8 B");
    // A failing test brings the test results forward; the body is one pane away.
    expect(byLabel("Test results").textContent).toContain("1/2 passed · 1 failed");
    expect(byLabel("Test results").textContent).toContain("Has id — Expected id");
    await click(button("Pretty"));
    expect(byLabel("Response body").textContent).toBe('{\n  "id": 7\n}');
    const row = byLabel("History").querySelector<HTMLElement>(".history-row");
    expect(row?.title).toBe("http://127.0.0.1:9/users");
    expect(row?.textContent).toContain("GET/users20142 ms");
    expect((core.callsOf("send_request")[0].draft as { url: string }).url).toBe("http://127.0.0.1:9/users");
  });

  it("asks before closing a dirty tab and closes it on Don't save", async () => {
    const store = storeWith(core, { collections: [collection], requests: [request], expandedCollectionIds: [collection.id] });
    render(store);
    await click(button("GET List users"));
    act(() => type(byLabel<HTMLInputElement>("URL"), "http://x"));
    await click(button("Close List users"));
    expect(screen.container.querySelector('[role="dialog"]')?.textContent).toContain("List users has unsaved changes.");
    await click(button("Don't save"));
    expect(screen.container.querySelector('[role="tab"]')).toBeNull();
    expect(screen.container.querySelector('[role="dialog"]')).toBeNull();
  });

  it("shows a load failure above the workspace", () => {
    render(storeWith(core, { initError: "file is not a database" }));
    expect(screen.container.querySelector('[role="alert"]')?.textContent).toBe("Failed to load local data: file is not a database");
  });
});
