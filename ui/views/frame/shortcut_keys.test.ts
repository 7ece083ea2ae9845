import { describe, expect, it } from "vitest";
import type { Os } from "./platform";
import { osFromUserAgent } from "./platform";
import { matchShortcut, type KeyInput, type ShortcutPhase } from "./shortcut_keys";

function keys(combo: string, code = ""): KeyInput {
  const parts = combo.split("+");
  const key = parts.pop()!;
  return {
    key,
    code,
    ctrlKey: parts.includes("Ctrl"),
    metaKey: parts.includes("Meta"),
    altKey: parts.includes("Alt"),
    shiftKey: parts.includes("Shift"),
  };
}

describe("shortcut matching", () => {
  it.each<[string, string, Os, ShortcutPhase, string | null]>([
    ["Ctrl+k", "KeyK", "linux", "capture", "openPalette"],
    ["Meta+k", "KeyK", "mac", "capture", "openPalette"],
    ["Meta+k", "KeyK", "linux", "capture", null], // Cmd means nothing elsewhere
    ["Ctrl+k", "KeyK", "mac", "capture", null], // and Ctrl is not Mod on macOS
    ["Ctrl+K", "KeyK", "windows", "capture", "openPalette"],
    ["Ctrl+Enter", "Enter", "linux", "capture", "sendOrCancel"],
    ["Ctrl+Enter", "NumpadEnter", "linux", "capture", "sendOrCancel"],
    ["Ctrl+s", "KeyS", "linux", "capture", "save"],
    ["Ctrl+n", "KeyN", "linux", "capture", "newTab"],
    ["Ctrl+t", "KeyT", "linux", "capture", "newTab"],
    ["Ctrl+w", "KeyW", "linux", "capture", "closeTab"],
    ["Ctrl+Alt+w", "KeyW", "linux", "capture", "forceCloseTab"],
    ["Meta+Alt+∑", "KeyW", "mac", "capture", "forceCloseTab"], // Option changes the character
    ["Ctrl+f", "KeyF", "linux", "bubble", "findRequest"],
    ["Ctrl+Alt+f", "KeyF", "linux", "bubble", null], // Mod+F only without Alt
    ["Ctrl+f", "KeyF", "linux", "capture", null], // a focused viewer may keep Mod+F
    ["Ctrl+\\", "Backslash", "linux", "bubble", "toggleSidebar"],
    ["Ctrl+Alt+\\", "Backslash", "linux", "bubble", "toggleVariables"],
    ["Meta+Alt+«", "Backslash", "mac", "bubble", "toggleVariables"],
    ["Ctrl+Alt+s", "KeyS", "linux", "bubble", "swapSidebars"],
    ["Ctrl+Alt+s", "KeyS", "linux", "capture", null], // not a save
    ["Meta+Alt+ß", "KeyS", "mac", "bubble", "swapSidebars"],
    ["Ctrl+Alt+r", "KeyR", "linux", "bubble", "resetLayout"],
    ["Ctrl+`", "Backquote", "linux", "bubble", "toggleStatusBar"],
    ["Ctrl+`", "Backquote", "mac", "bubble", "toggleStatusBar"], // Control on every system
    ["Meta+`", "Backquote", "mac", "bubble", null],
    ["k", "KeyK", "linux", "capture", null],
    ["Ctrl+Meta+k", "KeyK", "linux", "capture", null],
    ["Ctrl+q", "KeyQ", "linux", "capture", null],
    ["Ctrl+k", "", "linux", "capture", "openPalette"], // no physical code: the character counts
    ["Ctrl+Tab", "Tab", "linux", "capture", "nextTab"],
    ["Ctrl+Shift+Tab", "Tab", "linux", "capture", "previousTab"],
    ["Ctrl+Tab", "Tab", "mac", "capture", "nextTab"], // Control on every system, as in browsers
    ["Alt+Tab", "Tab", "linux", "capture", null],
    ["Ctrl+PageDown", "PageDown", "linux", "capture", "nextTab"],
    ["Ctrl+PageUp", "PageUp", "linux", "capture", "previousTab"],
    ["Ctrl+Shift+PageUp", "PageUp", "linux", "capture", null],
    ["Ctrl+1", "Digit1", "linux", "capture", "tab1"],
    ["Meta+9", "Digit9", "mac", "capture", "tab9"],
    ["Ctrl+9", "Digit9", "mac", "capture", null],
    ["Ctrl+Shift+!", "Digit1", "linux", "capture", null],
  ])("%s (%s) on %s, %s → %s", (combo, code, os, phase, expected) => {
    expect(matchShortcut(keys(combo, code), os, phase)).toBe(expected);
  });
});

describe("system from the user agent", () => {
  it.each<[string, Os]>([
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15", "mac"],
    ["Zephra/1.0 (darwin)", "mac"],
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36", "windows"],
    ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 HeadlessChrome/120", "linux"],
    ["", "linux"],
  ])("%j → %s", (ua, os) => {
    expect(osFromUserAgent(ua)).toBe(os);
  });
});
