// The About dialog: icon, name, the versions (asked for afresh on every opening), the tagline,
// the maker's web site and the ownership line.
import { useEffect, useState } from "react";
import { inDesktopShell, invoke } from "../../bridge";
import { fetchAboutVersions, type AboutVersions } from "../../state/update";
import { getCurrentVersion } from "../../state/update_slot";
import { useActions } from "../../state/use_store";
import { Logo } from "../frame/Logo";
import { Modal } from "../frame/Modal";
import "./AboutDialog.css";

export const WEBSITE_URL = "https://zephra.orvane.com";
export const OWNERSHIP_NOTICE = "© 2026 Orvane. All rights reserved.";

function openWebsite(): void {
  if (inDesktopShell()) {
    invoke("plugin:shell|open", { path: WEBSITE_URL }).catch((error: unknown) => console.error("zephra: web site not opened:", error));
    return;
  }
  window.open(WEBSITE_URL, "_blank", "noopener,noreferrer");
}

export function AboutDialog() {
  const actions = useActions();
  const [versions, setVersions] = useState<AboutVersions | null>(null);
  useEffect(() => {
    let shown = true;
    void fetchAboutVersions().then((answer) => {
      if (shown) {
        setVersions(answer);
      }
    });
    return () => {
      shown = false;
    };
  }, []);
  const version = versions?.version ?? getCurrentVersion();
  const shellVersion = versions?.shellVersion ?? "…";
  return (
    <Modal title="Zephra" className="about-dialog" onCancel={() => actions.setAboutOpen(false)}>
      <span className="about-icon">
        <Logo size={72} />
      </span>
      <div className="about-versions">
        <p>Version {version}</p>
        <p>UI Version: {version}</p>
        <p>
          Desktop Platform Version: {version} ({shellVersion})
        </p>
      </div>
      <p className="about-tagline">Zephra helps you develop APIs faster.</p>
      <button type="button" className="about-website" onClick={openWebsite}>
        Website
      </button>
      <p className="about-ownership">{OWNERSHIP_NOTICE}</p>
    </Modal>
  );
}
