import "./styles/index.css";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { flushSync } from "react-dom";
import { invoke, isHost, loadPreferences } from "./bridge";
import { applyTheme, followSystemTheme } from "./state/theme";
import { AppFrame } from "./views/AppFrame";

async function start(): Promise<void> {
  // A first theme from the system at once, so nothing is drawn in the wrong colours while the
  // stored preferences are on their way.
  applyTheme();
  try {
    await loadPreferences();
  } catch (error) {
    console.error("zephra: preferences not loaded, using defaults:", error);
  }
  applyTheme();
  followSystemTheme();

  const root = createRoot(document.getElementById("root")!);
  flushSync(() =>
    root.render(
      <StrictMode>
        <AppFrame />
      </StrictMode>,
    ),
  );
  document.documentElement.dataset.ready = "true";
  // The host measures start-up to this call and its smoke test waits for it.
  if (isHost()) {
    invoke("ui_ready", {}).catch((error: unknown) => console.error("zephra: ui_ready failed:", error));
  }
}

void start();
