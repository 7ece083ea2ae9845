// "Certificates & proxy": this machine's network settings. Client certificates per host (PEM
// certificate and key, or a PKCS#12 file), a CA file trusted on top of the system's, and the
// proxy: the environment's variables, a manual HTTP/HTTPS/SOCKS5 proxy, or none. Secrets typed
// here go to the keychain on save; the dialog never receives them back, only whether one is kept.
import { useEffect, useState } from "react";
import type { ClientCertificate, NetworkSettings, ProxyMode, ProxyType } from "../../state/network";
import { useActions, useAppState } from "../../state/use_store";
import { Modal } from "../frame/Modal";
import "./NetworkSettingsDialog.css";

type Format = "pem" | "p12";
interface Row extends ClientCertificate {
  key: string;
  format: Format;
}

let nextRowKey = 0;
function rowOf(cert: ClientCertificate): Row {
  nextRowKey += 1;
  return { ...cert, key: `row-${nextRowKey}`, format: cert.pfxPath ? "p12" : "pem" };
}

export function NetworkSettingsDialog() {
  const open = useAppState((s) => s.networkSettingsOpen);
  return open ? <NetworkSettingsForm /> : null;
}

// What the core is sent: only the chosen format's paths, secrets only when typed or cleared.
export function settingsToSave(settings: NetworkSettings, rows: Row[]): NetworkSettings {
  return {
    caFile: settings.caFile.trim(),
    proxy: { ...settings.proxy, host: settings.proxy.host.trim() },
    clientCertificates: rows.map(({ key: _key, format, hasPassphrase: _has, ...cert }) => ({
      ...cert,
      host: cert.host.trim(),
      certPath: format === "pem" ? cert.certPath.trim() : "",
      keyPath: format === "pem" ? cert.keyPath.trim() : "",
      pfxPath: format === "p12" ? cert.pfxPath.trim() : "",
    })),
  };
}

function NetworkSettingsForm() {
  const actions = useActions();
  const [settings, setSettings] = useState<NetworkSettings | null>(null);
  const [rows, setRows] = useState<Row[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const close = () => actions.setNetworkSettingsOpen(false);

  const adopt = (loaded: NetworkSettings) => {
    const { password: _password, ...proxy } = loaded.proxy;
    setSettings({ ...loaded, proxy });
    setRows(loaded.clientCertificates.map(rowOf));
  };
  useEffect(() => {
    actions.getNetworkSettings().then(adopt, (e: unknown) => setError(String(e instanceof Error ? e.message : e)));
  }, []);

  if (!settings) {
    return (
      <Modal title="Certificates & proxy" onCancel={close} className="network-dialog">
        {error ? <p role="alert">{error}</p> : <p>Loading…</p>}
      </Modal>
    );
  }
  const proxy = settings.proxy;
  const setProxy = (change: Partial<NetworkSettings["proxy"]>) => setSettings({ ...settings, proxy: { ...proxy, ...change } });
  const setRow = (key: string, change: Partial<Row>) => setRows(rows.map((r) => (r.key === key ? { ...r, ...change } : r)));

  const save = async () => {
    setSaving(true);
    try {
      adopt(await actions.saveNetworkSettings(settingsToSave(settings, rows)));
      setError(null);
      close();
    } catch (e) {
      setError(String(e instanceof Error ? e.message : e));
    } finally {
      setSaving(false);
    }
  };

  return (
    <Modal
      title="Certificates & proxy"
      onCancel={close}
      className="network-dialog"
      busy={saving}
      footer={
        <>
          <button type="button" onClick={close} disabled={saving}>
            Cancel
          </button>
          <button type="button" className="primary" onClick={() => void save()} disabled={saving}>
            Save
          </button>
        </>
      }
    >
      {error && (
        <p role="alert" className="network-error">
          {error}
        </p>
      )}
      {settings.secretsError && <p className="network-error">{settings.secretsError}</p>}

      <section aria-label="Proxy" className="network-section">
        <h3>Proxy</h3>
        <label>
          Proxy
          <select value={proxy.mode} onChange={(e) => setProxy({ mode: e.target.value as ProxyMode })}>
            <option value="system">System proxy (HTTP_PROXY, HTTPS_PROXY, NO_PROXY)</option>
            <option value="manual">Manual proxy</option>
            <option value="none">No proxy</option>
          </select>
        </label>
        {proxy.mode === "manual" && (
          <div className="network-grid">
            <label>
              Type
              <select value={proxy.type} onChange={(e) => setProxy({ type: e.target.value as ProxyType })}>
                <option value="http">HTTP</option>
                <option value="https">HTTPS</option>
                <option value="socks5">SOCKS5</option>
              </select>
            </label>
            <label>
              Host
              <input value={proxy.host} onChange={(e) => setProxy({ host: e.target.value })} placeholder="proxy.example.com" />
            </label>
            <label>
              Port
              <input
                type="number"
                min={1}
                max={65535}
                value={proxy.port || ""}
                onChange={(e) => setProxy({ port: Number(e.target.value) || 0 })}
              />
            </label>
            <label>
              Username
              <input value={proxy.username} onChange={(e) => setProxy({ username: e.target.value })} autoComplete="off" />
            </label>
            <label>
              Password
              <input
                type="password"
                autoComplete="new-password"
                value={proxy.password ?? ""}
                placeholder={proxy.hasPassword ? "Saved (type to replace)" : ""}
                onChange={(e) => setProxy({ password: e.target.value })}
              />
            </label>
            {proxy.hasPassword && (
              <button type="button" className="network-inline" onClick={() => setProxy({ password: "", hasPassword: false })}>
                Clear password
              </button>
            )}
            <label className="network-wide">
              Bypass proxy for
              <input
                value={proxy.bypass}
                onChange={(e) => setProxy({ bypass: e.target.value })}
                placeholder="localhost, *.internal.example.com, 10.0.0.0/8"
              />
            </label>
          </div>
        )}
      </section>

      <section aria-label="CA certificate" className="network-section">
        <h3>CA certificate</h3>
        <label>
          CA file (PEM)
          <input value={settings.caFile} onChange={(e) => setSettings({ ...settings, caFile: e.target.value })} placeholder="/path/to/ca.pem" />
        </label>
      </section>

      <section aria-label="Client certificates" className="network-section">
        <h3>Client certificates</h3>
        {rows.length === 0 && <p className="network-empty">No client certificates.</p>}
        {rows.map((row) => (
          <fieldset key={row.key} className="network-cert" aria-label={`Certificate for ${row.host || "new host"}`}>
            <div className="network-grid">
              <label>
                Host
                <input value={row.host} onChange={(e) => setRow(row.key, { host: e.target.value })} placeholder="api.example.com:8443" />
              </label>
              <label>
                Format
                <select value={row.format} onChange={(e) => setRow(row.key, { format: e.target.value as Format })}>
                  <option value="pem">PEM certificate and key</option>
                  <option value="p12">PKCS#12 (.p12, .pfx)</option>
                </select>
              </label>
              {row.format === "pem" ? (
                <>
                  <label>
                    Certificate file
                    <input value={row.certPath} onChange={(e) => setRow(row.key, { certPath: e.target.value })} placeholder="/path/to/client.pem" />
                  </label>
                  <label>
                    Key file
                    <input value={row.keyPath} onChange={(e) => setRow(row.key, { keyPath: e.target.value })} placeholder="/path/to/client.key" />
                  </label>
                </>
              ) : (
                <label className="network-wide">
                  PKCS#12 file
                  <input value={row.pfxPath} onChange={(e) => setRow(row.key, { pfxPath: e.target.value })} placeholder="/path/to/client.p12" />
                </label>
              )}
              <label>
                Passphrase
                <input
                  type="password"
                  autoComplete="new-password"
                  value={row.passphrase ?? ""}
                  placeholder={row.hasPassphrase ? "Saved (type to replace)" : ""}
                  onChange={(e) => setRow(row.key, { passphrase: e.target.value })}
                />
              </label>
              <div className="network-cert-buttons">
                {row.hasPassphrase && (
                  <button type="button" onClick={() => setRow(row.key, { passphrase: "", hasPassphrase: false })}>
                    Clear passphrase
                  </button>
                )}
                <button type="button" className="danger" onClick={() => setRows(rows.filter((r) => r.key !== row.key))}>
                  Remove
                </button>
              </div>
            </div>
          </fieldset>
        ))}
        <button
          type="button"
          onClick={() => setRows([...rows, rowOf({ id: "", host: "", certPath: "", keyPath: "", pfxPath: "" })])}
        >
          Add certificate
        </button>
      </section>
    </Modal>
  );
}
