// The colour theme: the `orvane.theme` preference when it names one, else the system's choice.
// The document root carries it as `data-theme`, which the style sheets key their colours on.
import { getPreference, inDesktopShell, invoke } from "../bridge";

export const THEME_PREFERENCE = "orvane.theme";

export type Theme = "light" | "dark";

// Anything but "light" or "dark" (absent, "system", a stray value) follows the system; a
// system without a stated preference gets the dark theme.
export function resolveTheme(preference: string | null, systemPrefersLight: boolean): Theme {
  if (preference === "light" || preference === "dark") {
    return preference;
  }
  return systemPrefersLight ? "light" : "dark";
}

function systemQuery(): MediaQueryList | null {
  return typeof window.matchMedia === "function" ? window.matchMedia("(prefers-color-scheme: light)") : null;
}

export function applyTheme(): void {
  setDocumentTheme(resolveTheme(getPreference(THEME_PREFERENCE), systemQuery()?.matches ?? false));
}

export function setDocumentTheme(theme: Theme): void {
  if (typeof document === "undefined" || document.documentElement.dataset.theme === theme) {
    return;
  }
  document.documentElement.dataset.theme = theme;
  // The desktop window draws its menu bar itself; it follows the page.
  if (inDesktopShell()) {
    invoke("plugin:window|set_theme", { theme }).catch((error: unknown) => console.error("zephra: window theme not set:", error));
  }
}

let following = false;

// Re-applies the theme when the system switches, which matters while the preference leaves
// the choice to the system.
export function followSystemTheme(): void {
  const query = systemQuery();
  if (following || !query) {
    return;
  }
  following = true;
  query.addEventListener("change", applyTheme);
}
