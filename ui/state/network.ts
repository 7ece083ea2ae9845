// This machine's network settings as the "Certificates & proxy" dialog edits them. The core
// keeps them (a local setting, never synced) and applies them to every send; passphrases and the
// proxy password go straight to the keychain through `save_network_settings` and never come
// back: the dialog only learns whether one is kept.
import type { Store } from "./store";

export type ProxyMode = "system" | "manual" | "none";
export type ProxyType = "http" | "https" | "socks5";

export interface ClientCertificate {
  /** Assigned by the core on the first save. */
  id: string;
  /** "api.example.com", "*.example.com", optionally with ":port". */
  host: string;
  certPath: string;
  keyPath: string;
  pfxPath: string;
  hasPassphrase?: boolean;
  /** Only when saving: a new passphrase, or "" to remove the kept one; absent keeps it. */
  passphrase?: string;
}

export interface ProxySettings {
  mode: ProxyMode;
  type: ProxyType;
  host: string;
  port: number;
  username: string;
  bypass: string;
  hasPassword?: boolean;
  /** Only when saving, like a certificate's passphrase. */
  password?: string;
}

export interface NetworkSettings {
  caFile: string;
  proxy: ProxySettings;
  clientCertificates: ClientCertificate[];
  /** Set when the keychain could not be asked whether secrets are kept. */
  secretsError?: string;
}

export function setNetworkSettingsOpen(store: Store, open: boolean): void {
  store.setState({ networkSettingsOpen: open });
}

export function getNetworkSettings(store: Store): Promise<NetworkSettings> {
  return store.deps.invoke<NetworkSettings>("get_network_settings", {});
}

// Returns the stored settings as the core now has them, or throws the core's reason.
export function saveNetworkSettings(store: Store, settings: NetworkSettings): Promise<NetworkSettings> {
  const { secretsError: _ignored, ...rest } = settings;
  return store.deps.invoke<NetworkSettings>("save_network_settings", { settings: rest });
}
