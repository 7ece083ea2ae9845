import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { bindActions } from "../../state/actions";
import type { AppState } from "../../state/app_state";
import type { Environment, VariableRow } from "../../state/records";
import type { Store } from "../../state/store";
import { fakeCore, makeCollection, makeEnvironment, storeWith, type FakeCore, type Handler } from "../../state/test_utils";
import { rootPerTest } from "../test_render";
import { VariablesPanel } from "./VariablesPanel";

// Registered before the root, so that the fake clock is there before the mount and is put
// back only after the unmount (which saves what is pending).
beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

const screen = rootPerTest();

const row = (key: string, value: string, fields: Partial<VariableRow> = {}): VariableRow => ({
  id: `row-${key}`,
  key,
  value,
  enabled: true,
  secret: false,
  ...fields,
});

const answer = (fields: object) => ({ saved: true, notice: null, openVariablesPanel: false, ...fields });

// The core as far as the panel uses it: saves answer with what they were given.
function savingCore(extra: Record<string, Handler> = {}): FakeCore {
  return fakeCore({
    variables_save_environment: (args) => answer({ environment: { ...(args.environment as Environment), updatedAt: "2024-06-01T00:00:00.000Z" } }),
    variables_save_collection_variables: (args) =>
      answer({ collection: { ...collection, id: args.collectionId as string, variables: args.variables } }),
    save_globals: () => null,
    variables_delete_environment: () => answer({ notice: { kind: "success", message: "Deleted environment “New environment”" } }),
    ...extra,
  });
}

const collection = makeCollection({ name: "Demo", variables: [row("base", "/v1")] });

function setup(core: FakeCore, state: Partial<AppState> = {}): { store: Store; env: Environment; other: Environment } {
  const env = makeEnvironment({ collectionId: collection.id, name: "Local", isActive: true, variables: [row("host", "127.0.0.1")] });
  const other = makeEnvironment({ collectionId: collection.id, name: "Staging" });
  const store = storeWith(core, {
    collections: [collection],
    activeCollectionId: collection.id,
    environments: [env, other],
    globals: [row("g", "1")],
    envEditorOpen: true,
    ...state,
  });
  screen.render(store, <VariablesPanel />);
  return { store, env, other };
}

const section = (name: string) => {
  const found = screen.container.querySelector<HTMLElement>(`section[aria-label="${name}"]`);
  if (!found) {
    throw new Error(`no section ${name}`);
  }
  return found;
};

const rowGroup = (sectionName: string, groupName: string) => {
  const found = section(sectionName).querySelector<HTMLElement>(`[role="group"][aria-label="${groupName}"]`);
  if (!found) {
    throw new Error(`no row ${groupName} in ${sectionName}`);
  }
  return found;
};

const field = (scope: HTMLElement, label: string) => {
  const found = scope.querySelector<HTMLInputElement>(`[aria-label="${label}"]`);
  if (!found) {
    throw new Error(`nothing labelled ${label}`);
  }
  return found;
};

const buttonNamed = (text: string) => {
  const found = [...screen.container.querySelectorAll("button")].find((b) => b.textContent?.trim() === text || b.getAttribute("aria-label") === text);
  if (!found) {
    throw new Error(`no button ${text}`);
  }
  return found;
};

// Types the way a user does, so React's onChange sees it.
function type(element: HTMLInputElement, text: string) {
  act(() => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(element, text);
    element.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

async function wait(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

// Every notice shown so far, including those already dismissed.
function noticesShown(store: Store): () => { title?: string; message: string }[] {
  const seen = new Map<string, { title?: string; message: string }>();
  store.subscribe(() => {
    for (const t of store.getState().toasts) {
      seen.set(t.id, { title: t.title, message: t.message });
    }
  });
  return () => [...seen.values()];
}

const savedEnvironments = (core: FakeCore) => core.callsOf("variables_save_environment").map((a) => a.environment as Environment);

describe("autosave", () => {
  it("saves 450 ms after the last change, once, without the blank row", async () => {
    const core = savingCore();
    const { store, env } = setup(core);
    type(field(rowGroup("Environment", "Variable host"), "Variable value"), "127.0.0.1:8");
    await wait(300);
    type(field(rowGroup("Environment", "Variable host"), "Variable value"), "127.0.0.1:80");
    expect(store.getState().variablesPanelDirty).toBe(true);
    await wait(449);
    expect(core.callsOf("variables_save_environment")).toEqual([]);
    await wait(1);
    expect(savedEnvironments(core).map((e) => [e.id, e.name, e.variables])).toEqual([
      [env.id, "Local", [row("host", "127.0.0.1:80")]],
    ]);
    expect(store.getState().variablesPanelDirty).toBe(false);
    expect(store.getState().environments[0].variables).toEqual([row("host", "127.0.0.1:80")]);
    await wait(2000);
    expect(core.callsOf("variables_save_environment")).toHaveLength(1);
  });

  it("a new key in the blank row adds the next blank row and saves only the list that changed", async () => {
    const core = savingCore();
    setup(core);
    type(field(rowGroup("Globals", "New variable"), "Variable name"), "{{token}}");
    expect(field(rowGroup("Globals", "Variable token"), "Variable name").value).toBe("token");
    expect(section("Globals").querySelectorAll('[role="group"][aria-label="New variable"]')).toHaveLength(1);
    await wait(450);
    expect(core.callsOf("save_globals").map((a) => (a.variables as VariableRow[]).map((r) => r.key))).toEqual([["g", "token"]]);
    expect(core.callsOf("variables_save_environment")).toEqual([]);
    expect(core.callsOf("variables_save_collection_variables")).toEqual([]);
  });

  it("the store's flush saves at once", async () => {
    const core = savingCore();
    const { store } = setup(core);
    type(field(rowGroup("Collection variables", "Variable base"), "Variable value"), "/v2");
    await act(async () => {
      await store.getState().variablesPanelFlush!();
    });
    expect(core.callsOf("variables_save_collection_variables")).toEqual([
      { access: { role: "owner", signedIn: false, personalWorkspace: true }, collectionId: collection.id, variables: [row("base", "/v2")] },
    ]);
    expect(store.getState().variablesPanelDirty).toBe(false);
  });

  it("closing the panel saves what is pending and withdraws the flush", async () => {
    const core = savingCore();
    const { store } = setup(core);
    type(field(rowGroup("Globals", "Variable g"), "Variable value"), "2");
    screen.clear();
    await wait(0);
    expect(core.callsOf("save_globals").map((a) => a.variables)).toEqual([[row("g", "2")]]);
    expect(store.getState().variablesPanelFlush).toBeNull();
    expect(store.getState().variablesPanelDirty).toBe(false);
  });

  it.each<[string, unknown, string]>([
    ["the core's error text", "disk I/O error", "disk I/O error"],
    ["no text", "", "Could not save variables"],
  ])("a failed save shows %s and stays unsaved", async (_, thrown, shown) => {
    const core = savingCore({
      save_globals: () => {
        throw thrown;
      },
    });
    const { store } = setup(core);
    type(field(rowGroup("Globals", "Variable g"), "Variable value"), "2");
    await wait(450);
    expect(screen.container.querySelector('[role="alert"]')?.textContent).toBe(shown);
    expect(store.getState().variablesPanelDirty).toBe(true);
    expect(store.getState().globals).toEqual([row("g", "1")]);
  });
});

describe("following the store", () => {
  it("another active environment first saves the edits of the one left, then shows its own rows", async () => {
    const core = savingCore({ set_active_environment: () => null });
    const { store, env, other } = setup(core);
    type(field(rowGroup("Environment", "Variable host"), "Variable value"), "edited");
    await act(async () => {
      await bindActions(store).setActiveEnvironment(collection.id, other.id);
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(savedEnvironments(core).map((e) => [e.id, e.variables])).toEqual([[env.id, [row("host", "edited")]]]);
    expect(field(section("Environment"), "Environment name").value).toBe("Staging");
    expect(section("Environment").querySelectorAll('[role="group"]')).toHaveLength(1);
    await wait(450);
    expect(core.callsOf("variables_save_environment")).toHaveLength(1);
  });

  it("a change made elsewhere shows in a list without unsaved edits", () => {
    const core = savingCore();
    const { store, env } = setup(core);
    act(() =>
      store.setState((s) => ({
        environments: s.environments.map((e) => (e.id === env.id ? { ...e, variables: [...e.variables, row("added", "by script")] } : e)),
      })),
    );
    expect(field(rowGroup("Environment", "Variable added"), "Variable value").value).toBe("by script");
    expect(store.getState().variablesPanelDirty).toBe(false);
  });
});

describe("environment name", () => {
  it("a name taken by another environment is flagged and not saved; a free one is saved trimmed", async () => {
    const core = savingCore();
    const { store, env } = setup(core);
    type(field(section("Environment"), "Environment name"), "staging ");
    expect(screen.container.querySelector(".variables-flag")?.textContent).toBe("An environment named “staging” already exists");
    await wait(450);
    expect(core.callsOf("variables_save_environment")).toEqual([]);
    expect(store.getState().environments.find((e) => e.id === env.id)?.name).toBe("Local");
    type(field(section("Environment"), "Environment name"), "  ");
    await wait(450);
    expect(core.callsOf("variables_save_environment")).toEqual([]);
    type(field(section("Environment"), "Environment name"), " QA ");
    await wait(450);
    expect(screen.container.querySelector(".variables-flag")).toBeNull();
    expect(savedEnvironments(core).map((e) => e.name)).toEqual(["QA"]);
    expect(store.getState().environments.find((e) => e.id === env.id)?.name).toBe("QA");
  });
});

describe("creating and closing", () => {
  it("Escape while creating deletes the new environment; otherwise Escape closes the panel", async () => {
    const core = savingCore();
    const made = makeEnvironment({ collectionId: collection.id, name: "New environment", isActive: true });
    const { store } = setup(core, { environments: [made], creatingEnvironmentId: made.id });
    expect(field(section("Environment"), "Environment name").value).toBe("New environment");
    const name = field(section("Environment"), "Environment name");
    act(() => {
      name.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    });
    await wait(0);
    expect(core.callsOf("variables_delete_environment").map((a) => a.id)).toEqual([made.id]);
    expect(store.getState()).toMatchObject({ environments: [], creatingEnvironmentId: null, envEditorOpen: true });
    act(() => {
      field(section("Globals"), "Variable name").dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    });
    expect(store.getState().envEditorOpen).toBe(false);
  });

  it("a press outside the panel while creating saves at once", async () => {
    const core = savingCore();
    const made = makeEnvironment({ collectionId: collection.id, name: "New environment", isActive: true });
    setup(core, { environments: [made], creatingEnvironmentId: made.id });
    type(field(rowGroup("Environment", "New variable"), "Variable name"), "host");
    const outside = document.createElement("button");
    document.body.append(outside);
    await act(async () => {
      outside.dispatchEvent(new Event("pointerdown", { bubbles: true }));
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(savedEnvironments(core).map((e) => e.variables.map((r) => r.key))).toEqual([["host"]]);
    outside.remove();
  });

  it("deleting asks first and deletes only after Delete", async () => {
    const core = savingCore();
    const { env } = setup(core);
    act(() => buttonNamed("Delete environment").click());
    const dialog = screen.container.querySelector('[role="alertdialog"]');
    expect(dialog?.querySelector("h2")?.textContent).toBe("Delete environment?");
    expect(dialog?.textContent).toContain("Delete Local? Variables in this environment will be removed. Collections and requests are not affected.");
    act(() => buttonNamed("Cancel").click());
    expect(core.callsOf("variables_delete_environment")).toEqual([]);
    act(() => buttonNamed("Delete environment").click());
    act(() => buttonNamed("Delete").click());
    await wait(0);
    expect(core.callsOf("variables_delete_environment").map((a) => a.id)).toEqual([env.id]);
  });
});

describe("a view-only workspace", () => {
  const viewer: Partial<AppState> = {
    role: "viewer",
    user: { id: "u" },
    workspace: { id: "w", name: "Team", isPersonal: false, createdBy: null, createdAt: "" } as AppState["workspace"],
  };

  it("keeps environment and collection edits on this device, notices at most every 8 s, saves globals", async () => {
    const core = savingCore();
    const { store, env } = setup(core, viewer);
    expect(field(section("Environment"), "Environment name").readOnly).toBe(true);
    type(field(rowGroup("Environment", "Variable host"), "Variable value"), "10.0.0.1");
    type(field(rowGroup("Collection variables", "Variable base"), "Variable value"), "/v9");
    type(field(rowGroup("Globals", "Variable g"), "Variable value"), "3");
    await wait(450);
    expect(core.callsOf("variables_save_environment")).toEqual([]);
    expect(core.callsOf("variables_save_collection_variables")).toEqual([]);
    expect(core.callsOf("save_globals").map((a) => a.variables)).toEqual([[row("g", "3")]]);
    expect(store.getState().environments.find((e) => e.id === env.id)?.variables).toEqual([row("host", "10.0.0.1")]);
    expect(store.getState().collections[0].variables).toEqual([row("base", "/v9")]);
    const viewOnlyNotices = () => store.getState().toasts.filter((t) => t.title === "Can't save in this workspace").length;
    expect(viewOnlyNotices()).toBe(1);
    expect(store.getState().toasts[0]).toMatchObject({
      kind: "viewOnly",
      message:
        "View-only: you can change variable values to try requests on this device, but environment and collection changes won't be saved for the team.",
    });
    type(field(rowGroup("Environment", "Variable host"), "Variable value"), "10.0.0.2");
    await wait(450);
    expect(viewOnlyNotices()).toBe(1);
    await wait(8000);
    type(field(rowGroup("Environment", "Variable host"), "Variable value"), "10.0.0.3");
    await wait(450);
    // 8.9 s after the first notice (still shown for 9 s): a second one.
    expect(viewOnlyNotices()).toBe(2);
    expect(core.callsOf("variables_save_environment")).toEqual([]);
    expect(store.getState().environments.find((e) => e.id === env.id)?.variables).toEqual([row("host", "10.0.0.3")]);
  });

  it("refuses deleting environment and collection rows (notice at most every 4 s) but deletes globals", async () => {
    const core = savingCore();
    const { store } = setup(core, viewer);
    const shown = noticesShown(store);
    const refusals = () =>
      shown().filter((t) => t.message === "View-only in this workspace — you can't delete environment or collection variables.").length;
    act(() => field(rowGroup("Environment", "Variable host"), "Delete variable").click());
    act(() => field(rowGroup("Collection variables", "Variable base"), "Delete variable").click());
    expect(refusals()).toBe(1);
    expect(rowGroup("Environment", "Variable host")).toBeTruthy();
    expect(rowGroup("Collection variables", "Variable base")).toBeTruthy();
    await wait(3000);
    act(() => field(rowGroup("Environment", "Variable host"), "Delete variable").click());
    expect(refusals()).toBe(1);
    await wait(1000);
    act(() => field(rowGroup("Environment", "Variable host"), "Delete variable").click());
    expect(refusals()).toBe(2);
    act(() => field(rowGroup("Globals", "Variable g"), "Delete variable").click());
    await wait(450);
    expect(core.callsOf("save_globals").map((a) => a.variables)).toEqual([[]]);
  });
});

describe("secrets", () => {
  it("a secret value is masked until revealed, and a blank one is read from the keychain then", async () => {
    const core = savingCore({
      load_secret_values: (args) => (args.variables as VariableRow[]).map((r) => ({ ...r, value: "s3cret" })),
    });
    setup(core, { globals: [row("token", "", { secret: true })] });
    const value = field(rowGroup("Globals", "Variable token"), "Variable value");
    expect(value.type).toBe("password");
    expect(core.callsOf("load_secret_values")).toEqual([]);
    await act(async () => {
      field(rowGroup("Globals", "Variable token"), "Show value").click();
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(core.callsOf("load_secret_values")).toEqual([{ scope: "global", ownerId: "default", variables: [row("token", "", { secret: true })] }]);
    const shown = field(rowGroup("Globals", "Variable token"), "Variable value");
    expect([shown.type, shown.value]).toEqual(["text", "s3cret"]);
    await wait(450);
    // Filling in the stored value is no edit.
    expect(core.callsOf("save_globals")).toEqual([]);
  });
});
