import { act } from "react";
import { describe, expect, it } from "vitest";
import { fakeCore, makeRequest, storeWithTabs } from "../../state/test_utils";
import { renderWith } from "../test_render";
import { RequestEditor } from "./RequestEditor";

describe("the settings tab's No proxy", () => {
  it("is off for a request that never set it and sets noProxy on the draft when ticked", () => {
    const core = fakeCore({ parse_query_rows: () => [] });
    const draft = makeRequest({});
    const { store } = storeWithTabs(core, [draft], { state: { editorTab: "settings" } });
    const screen = renderWith(store, <RequestEditor />);
    const box = [...screen.container.querySelectorAll("label.check")].find((l) => l.textContent === "No proxy")!.querySelector("input")!;
    expect(box.checked).toBe(false);
    act(() => box.click());
    const settings = Object.values(store.getState().drafts)[0].settings;
    expect(settings).toMatchObject({ noProxy: true, verifyTls: true, followRedirects: true });
    screen.unmount();
  });
});

describe("the settings tab's Disable cookies", () => {
  it("is off for a request that never set it and sets disableCookies on the draft when ticked", () => {
    const core = fakeCore({ parse_query_rows: () => [] });
    const { store } = storeWithTabs(core, [makeRequest({})], { state: { editorTab: "settings" } });
    const screen = renderWith(store, <RequestEditor />);
    const box = [...screen.container.querySelectorAll("label.check")].find((l) => l.textContent === "Disable cookies")!.querySelector("input")!;
    expect(box.checked).toBe(false);
    act(() => box.click());
    expect(Object.values(store.getState().drafts)[0].settings).toMatchObject({ disableCookies: true, verifyTls: true });
    act(() => box.click());
    expect(Object.values(store.getState().drafts)[0].settings.disableCookies).toBe(false);
    screen.unmount();
  });
});
