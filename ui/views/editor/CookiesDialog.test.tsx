import { act } from "react";
import { describe, expect, it } from "vitest";
import type { Cookie, CookieDomain } from "../../state/cookies";
import { fakeCore, storeWith } from "../../state/test_utils";
import { renderWith } from "../test_render";
import { CookiesDialog, expiresToField, fieldToExpires } from "./CookiesDialog";

// A jar the fake core keeps the way the real one answers: grouped by domain, edits by id.
function jarCore(initial: Cookie[], refuse?: string) {
  let cookies = structuredClone(initial);
  let next = 100;
  const grouped = (): { domains: CookieDomain[] } => {
    const domains = [...new Set(cookies.map((c) => c.domain))].sort();
    return { domains: domains.map((domain) => ({ domain, cookies: cookies.filter((c) => c.domain === domain) })) };
  };
  return fakeCore({
    list_cookies: () => grouped(),
    save_cookie: (args) => {
      if (refuse) {
        throw refuse;
      }
      const cookie = { ...(args.cookie as Cookie) };
      if (!cookie.id) {
        cookie.id = `c${next++}`;
      }
      cookies = [...cookies.filter((c) => c.id !== cookie.id), cookie];
      return cookie;
    },
    delete_cookie: (args) => {
      const before = cookies.length;
      cookies = cookies.filter((c) => c.id !== args.id);
      return { deleted: cookies.length < before };
    },
    clear_cookies: (args) => {
      const before = cookies.length;
      cookies = cookies.filter((c) => args.domain !== undefined && c.domain !== args.domain);
      return { deleted: before - cookies.length };
    },
  });
}

function cookie(id: string, domain: string, name: string, fields: Partial<Cookie> = {}): Cookie {
  return { id, domain, name, value: `${name}-value`, path: "/", hostOnly: true, expires: 0, secure: false, httpOnly: false, sameSite: "", ...fields };
}

const flush = () => act(async () => new Promise((r) => setTimeout(r, 0)));

function button(container: HTMLElement, label: string): HTMLButtonElement {
  const found = [...container.querySelectorAll("button")].find((b) => b.getAttribute("aria-label") === label || b.textContent === label);
  if (!found) {
    throw new Error(`no button ${label}`);
  }
  return found as HTMLButtonElement;
}

function typeInto(input: HTMLInputElement, value: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  act(() => {
    setter.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

function field(container: HTMLElement, label: string): HTMLInputElement {
  const l = [...container.querySelectorAll(".cookie-form label")].find((x) => x.querySelector("span")?.textContent === label);
  return l!.querySelector("input") as HTMLInputElement;
}

function rows(container: HTMLElement): string[] {
  return [...container.querySelectorAll("section.cookies-domain")].flatMap((s) =>
    [...s.querySelectorAll("tbody tr")].map((tr) => `${s.querySelector("h3")!.textContent} ${[...tr.querySelectorAll("td")].slice(0, 5).map((td) => td.textContent).join("|")}`),
  );
}

async function open(core: ReturnType<typeof fakeCore>, workspace: string | null = "w-1") {
  const store = storeWith(core, {
    cookiesOpen: true,
    workspace: workspace ? { id: workspace, name: "Team", isPersonal: false, createdBy: null, createdAt: "" } : null,
  });
  const screen = renderWith(store, <CookiesDialog />);
  await flush();
  return { store, screen };
}

describe("the cookies dialog", () => {
  it("lists the workspace's cookies by domain with their flags", async () => {
    const core = jarCore([
      cookie("a", "api.example.com", "sid", { httpOnly: true, secure: true, sameSite: "Lax" }),
      cookie("b", "example.com", "theme", { hostOnly: false, path: "/prefs" }),
    ]);
    const { screen } = await open(core);
    expect(rows(screen.container)).toEqual([
      "api.example.com sid|sid-value|/|Session|Secure · HttpOnly · SameSite=Lax",
      "example.com theme|theme-value|/prefs|Session|Subdomains",
    ]);
    expect(core.callsOf("list_cookies")).toEqual([{ workspaceId: "w-1" }]);
    screen.unmount();
  });

  it("says so when the jar is empty, and asks for the local jar without a workspace", async () => {
    const core = jarCore([]);
    const { screen } = await open(core, null);
    expect(screen.container.textContent).toContain("No cookies yet.");
    expect(core.callsOf("list_cookies")).toEqual([{ workspaceId: null }]);
    expect(button(screen.container, "Delete all").disabled).toBe(true);
    screen.unmount();
  });

  it("edits a cookie in place and shows the stored result", async () => {
    const core = jarCore([cookie("a", "api.example.com", "sid")]);
    const { screen } = await open(core);
    act(() => button(screen.container, "Edit cookie sid").click());
    typeInto(field(screen.container, "Value"), "changed");
    typeInto(field(screen.container, "Expires"), "2031-05-04T10:30");
    await act(async () => button(screen.container, "Save cookie").click());
    await flush();
    const saved = core.callsOf("save_cookie")[0] as { workspaceId: string; cookie: Cookie };
    expect(saved.workspaceId).toBe("w-1");
    expect(saved.cookie).toMatchObject({ id: "a", name: "sid", value: "changed", expires: fieldToExpires("2031-05-04T10:30") });
    expect(screen.container.querySelector(".cookie-form")).toBeNull();
    expect(rows(screen.container)[0]).toContain("sid|changed|/|");
    screen.unmount();
  });

  it("keeps the form open with the core's reason when an edit is refused", async () => {
    const core = jarCore([cookie("a", "api.example.com", "sid")], "Cookie name may not contain spaces, ';', ',' or '='");
    const { screen } = await open(core);
    act(() => button(screen.container, "Edit cookie sid").click());
    typeInto(field(screen.container, "Name"), "s id");
    await act(async () => button(screen.container, "Save cookie").click());
    await flush();
    expect(screen.container.querySelector("[role=alert]")!.textContent).toBe("Cookie name may not contain spaces, ';', ',' or '='");
    expect(screen.container.querySelector(".cookie-form")).not.toBeNull();
    screen.unmount();
  });

  it("adds a cookie by hand", async () => {
    const core = jarCore([]);
    const { screen } = await open(core);
    act(() => button(screen.container, "Add cookie").click());
    typeInto(field(screen.container, "Domain"), "local.test");
    typeInto(field(screen.container, "Name"), "token");
    typeInto(field(screen.container, "Value"), "t1");
    await act(async () => button(screen.container, "Save cookie").click());
    await flush();
    expect((core.callsOf("save_cookie")[0] as { cookie: Cookie }).cookie).toEqual({
      domain: "local.test", name: "token", value: "t1", path: "/", hostOnly: true, expires: 0, secure: false, httpOnly: false, sameSite: "",
    });
    expect(rows(screen.container)).toEqual(["local.test token|t1|/|Session|"]);
    screen.unmount();
  });

  it("deletes one cookie, one domain, and then all after a second click", async () => {
    const core = jarCore([cookie("a", "a.test", "one"), cookie("b", "a.test", "two"), cookie("c", "b.test", "three"), cookie("d", "c.test", "four")]);
    const { screen } = await open(core);
    await act(async () => button(screen.container, "Delete cookie one").click());
    await flush();
    expect(core.callsOf("delete_cookie")).toEqual([{ workspaceId: "w-1", id: "a" }]);
    await act(async () => button(screen.container, "Delete all cookies of b.test").click());
    await flush();
    expect(core.callsOf("clear_cookies")).toEqual([{ workspaceId: "w-1", domain: "b.test" }]);
    expect(rows(screen.container).map((r) => r.split(" ")[0])).toEqual(["a.test", "c.test"]);
    act(() => button(screen.container, "Delete all").click());
    expect(core.callsOf("clear_cookies")).toHaveLength(1);
    await act(async () => button(screen.container, "Delete 2 cookies").click());
    await flush();
    expect(core.callsOf("clear_cookies")[1]).toEqual({ workspaceId: "w-1" });
    expect(screen.container.textContent).toContain("No cookies yet.");
    screen.unmount();
  });
});

describe("the expiry field", () => {
  it("round-trips a time and reads blank as a session cookie", () => {
    const t = fieldToExpires("2030-01-31T12:05")!;
    expect(expiresToField(t)).toBe("2030-01-31T12:05");
    expect(fieldToExpires("")).toBe(0);
    expect(expiresToField(0)).toBe("");
    expect(fieldToExpires("not a date")).toBeNull();
  });
});
