import { act } from "react";
import { describe, expect, it } from "vitest";
import type { NetworkSettings } from "../../state/network";
import { fakeCore, storeWith } from "../../state/test_utils";
import { renderWith } from "../test_render";
import { NetworkSettingsDialog } from "./NetworkSettingsDialog";

const STORED: NetworkSettings = {
  caFile: "/etc/ca.pem",
  proxy: { mode: "manual", type: "socks5", host: "proxy.local", port: 1080, username: "alice", bypass: "", hasPassword: true },
  clientCertificates: [{ id: "c1", host: "api.example.com", certPath: "/c.pem", keyPath: "/c.key", pfxPath: "", hasPassphrase: true }],
};

const flush = () => act(async () => new Promise((r) => setTimeout(r, 0)));

function button(container: HTMLElement, label: string): HTMLButtonElement {
  const found = [...container.querySelectorAll("button")].find((b) => b.textContent === label);
  if (!found) {
    throw new Error(`no button ${label}`);
  }
  return found as HTMLButtonElement;
}

function control<T extends HTMLElement>(container: HTMLElement, label: string, nth = 0): T {
  const found = [...container.querySelectorAll("label")].filter((l) => l.firstChild?.textContent?.trim() === label);
  return found[nth]!.querySelector("input, select") as T;
}

function change(element: HTMLInputElement | HTMLSelectElement, value: string) {
  const proto = element instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
  act(() => {
    Object.getOwnPropertyDescriptor(proto, "value")!.set!.call(element, value);
    element.dispatchEvent(new Event(element instanceof HTMLSelectElement ? "change" : "input", { bubbles: true }));
  });
}

async function open(refuse?: string) {
  const core = fakeCore({
    get_network_settings: () => structuredClone(STORED),
    save_network_settings: (args) => {
      if (refuse) {
        throw refuse;
      }
      return { ...(args as { settings: NetworkSettings }).settings, clientCertificates: [] };
    },
  });
  const store = storeWith(core, { networkSettingsOpen: true });
  const screen = renderWith(store, <NetworkSettingsDialog />);
  await flush();
  return { core, store, screen };
}

describe("the certificates and proxy dialog", () => {
  it("shows kept secrets only as saved and sends back no secret it was not given", async () => {
    const { core, store, screen } = await open();
    const password = control<HTMLInputElement>(screen.container, "Password");
    expect(password.type).toBe("password");
    expect(password.value).toBe("");
    expect(password.placeholder).toBe("Saved (type to replace)");
    expect(control<HTMLInputElement>(screen.container, "Passphrase").placeholder).toBe("Saved (type to replace)");

    // The certificate becomes a PKCS#12 file with a new passphrase; the proxy password is cleared.
    change(control<HTMLSelectElement>(screen.container, "Format"), "p12");
    change(control<HTMLInputElement>(screen.container, "PKCS#12 file"), " /c.p12 ");
    change(control<HTMLInputElement>(screen.container, "Passphrase"), "new-pass");
    act(() => button(screen.container, "Clear password").click());
    act(() => button(screen.container, "Save").click());
    await flush();
    const sent = (core.callsOf("save_network_settings")[0] as { settings: NetworkSettings }).settings;
    expect(sent.clientCertificates).toEqual([{ id: "c1", host: "api.example.com", certPath: "", keyPath: "", pfxPath: "/c.p12", passphrase: "new-pass" }]);
    expect(sent.proxy).toMatchObject({ mode: "manual", password: "" });
    expect(store.getState().networkSettingsOpen).toBe(false);
    screen.unmount();
  });

  it("keeps a kept secret when nothing is typed, and adds and removes certificates", async () => {
    const { core, screen } = await open();
    act(() => button(screen.container, "Remove").click());
    act(() => button(screen.container, "Add certificate").click());
    change(control<HTMLInputElement>(screen.container, "Host", 1), "*.bank.test:8443");
    change(control<HTMLInputElement>(screen.container, "Certificate file"), "/b.pem");
    act(() => button(screen.container, "Save").click());
    await flush();
    const sent = (core.callsOf("save_network_settings")[0] as { settings: NetworkSettings }).settings;
    expect("password" in sent.proxy).toBe(false);
    expect(sent.clientCertificates).toEqual([{ id: "", host: "*.bank.test:8443", certPath: "/b.pem", keyPath: "", pfxPath: "" }]);
    screen.unmount();
  });

  it("shows the core's reason for a refused save and stays open", async () => {
    const { store, screen } = await open("File not found or not readable: /etc/ca.pem");
    act(() => button(screen.container, "Save").click());
    await flush();
    expect(screen.container.querySelector("[role=alert]")?.textContent).toBe("File not found or not readable: /etc/ca.pem");
    expect(store.getState().networkSettingsOpen).toBe(true);
    screen.unmount();
  });
});
