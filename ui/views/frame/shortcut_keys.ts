// The window-wide keyboard shortcuts as data: which keys mean which command. The first group is
// listened for in the capture phase so it wins over whatever field has focus (a code editor
// would otherwise take Mod+Enter or Mod+S for itself); the rest in the bubble phase, so a
// focused part of the page that has its own meaning for the keys (find in a response body for
// Mod+F) may keep them.
import { modHeld, type Os } from "./platform";

export type ShortcutCommand =
  | "openPalette"
  | "sendOrCancel"
  | "save"
  | "newTab"
  | "closeTab"
  | "forceCloseTab"
  | "findRequest"
  | "toggleSidebar"
  | "toggleVariables"
  | "swapSidebars"
  | "resetLayout"
  | "toggleStatusBar"
  | "nextTab"
  | "previousTab"
  | TabNumberCommand;

// Mod+1 … Mod+9: "tab9" is the last tab.
export type TabNumberCommand = `tab${1 | 2 | 3 | 4 | 5 | 6 | 7 | 8 | 9}`;

export type ShortcutPhase = "capture" | "bubble";

export interface KeyInput {
  key: string;
  code: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

interface Binding {
  command: ShortcutCommand;
  phase: ShortcutPhase;
  // "mod": Cmd on macOS, Ctrl elsewhere; "ctrl": the Control key on every system.
  modifier: "mod" | "ctrl";
  alt: boolean | "any";
  // Absent: Shift may be held or not.
  shift?: boolean;
  // Matched on the physical key first (Option changes the character on macOS), then the text.
  codes: string[];
  keys: string[];
}

const BINDINGS: Binding[] = [
  { command: "openPalette", phase: "capture", modifier: "mod", alt: false, codes: ["KeyK"], keys: ["k"] },
  { command: "sendOrCancel", phase: "capture", modifier: "mod", alt: false, codes: ["Enter", "NumpadEnter"], keys: ["enter"] },
  { command: "save", phase: "capture", modifier: "mod", alt: false, codes: ["KeyS"], keys: ["s"] },
  { command: "newTab", phase: "capture", modifier: "mod", alt: false, codes: ["KeyN", "KeyT"], keys: ["n", "t"] },
  { command: "closeTab", phase: "capture", modifier: "mod", alt: false, codes: ["KeyW"], keys: ["w"] },
  { command: "forceCloseTab", phase: "capture", modifier: "mod", alt: true, codes: ["KeyW"], keys: ["w"] },
  { command: "findRequest", phase: "bubble", modifier: "mod", alt: false, codes: ["KeyF"], keys: ["f"] },
  { command: "toggleSidebar", phase: "bubble", modifier: "mod", alt: false, codes: ["Backslash"], keys: ["\\"] },
  { command: "toggleVariables", phase: "bubble", modifier: "mod", alt: true, codes: ["Backslash"], keys: ["\\"] },
  { command: "swapSidebars", phase: "bubble", modifier: "mod", alt: true, codes: ["KeyS"], keys: ["s"] },
  { command: "resetLayout", phase: "bubble", modifier: "mod", alt: true, codes: ["KeyR"], keys: ["r"] },
  { command: "toggleStatusBar", phase: "bubble", modifier: "ctrl", alt: "any", codes: ["Backquote"], keys: ["`"] },
  // Tab switching is Control on every system, as in browsers; a focused editor must not keep it.
  { command: "nextTab", phase: "capture", modifier: "ctrl", alt: false, shift: false, codes: ["Tab"], keys: ["tab"] },
  { command: "previousTab", phase: "capture", modifier: "ctrl", alt: false, shift: true, codes: ["Tab"], keys: ["tab"] },
  { command: "nextTab", phase: "capture", modifier: "ctrl", alt: false, shift: false, codes: ["PageDown"], keys: ["pagedown"] },
  { command: "previousTab", phase: "capture", modifier: "ctrl", alt: false, shift: false, codes: ["PageUp"], keys: ["pageup"] },
  ...([1, 2, 3, 4, 5, 6, 7, 8, 9] as const).map(
    (n): Binding => ({ command: `tab${n}`, phase: "capture", modifier: "mod", alt: false, shift: false, codes: [`Digit${n}`], keys: [String(n)] }),
  ),
];

function modifierHeld(input: KeyInput, modifier: Binding["modifier"], os: Os): boolean {
  if (modifier === "ctrl") {
    return input.ctrlKey;
  }
  return modHeld(input, os);
}

function keyMatches(input: KeyInput, binding: Binding): boolean {
  if (input.code && binding.codes.includes(input.code)) {
    return true;
  }
  return binding.keys.includes(input.key.toLowerCase());
}

export function matchShortcut(input: KeyInput, os: Os, phase: ShortcutPhase): ShortcutCommand | null {
  for (const binding of BINDINGS) {
    if (binding.phase !== phase || !modifierHeld(input, binding.modifier, os)) {
      continue;
    }
    if (binding.alt !== "any" && binding.alt !== input.altKey) {
      continue;
    }
    if (binding.shift !== undefined && binding.shift !== input.shiftKey) {
      continue;
    }
    if (keyMatches(input, binding)) {
      return binding.command;
    }
  }
  return null;
}
