// Shortcut texts as the platform writes them: ⌘ and ⌥⌘ on macOS, "Ctrl+" and "Ctrl+Alt+"
// elsewhere.
export function isMacPlatform(): boolean {
  return typeof navigator !== "undefined" && /Mac|iPhone|iPad/.test(navigator.platform || navigator.userAgent);
}

export function modKey(mac = isMacPlatform()): string {
  return mac ? "⌘" : "Ctrl+";
}

export function altModKey(mac = isMacPlatform()): string {
  return mac ? "⌥⌘" : "Ctrl+Alt+";
}
