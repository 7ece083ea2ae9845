// The rules of the snippet settings' fields and the target selector's grouping.
import type { SnippetTarget } from "../../state/interchange";

export const MAX_INDENT_COUNT = 16;

// Typing in the indentation field: digits only, an empty field is 0, leading zeros go, and
// the value stays within 0..16.
export function indentCountFromInput(raw: string): number {
  const digits = raw.replace(/\D+/g, "").replace(/^0+/, "");
  if (digits === "") {
    return 0;
  }
  return Math.min(MAX_INDENT_COUNT, Number(digits.slice(0, 3)));
}

// While the field shows 0 it cannot be emptied or grown to "00": Backspace, Delete and "0"
// do nothing, and a digit 1–9 replaces the 0. Answers the new value, "ignore", or null to
// let the field handle the key as usual.
export function indentCountKey(current: number, key: string): number | "ignore" | null {
  if (current !== 0) {
    return null;
  }
  if (key === "Backspace" || key === "Delete" || key === "0") {
    return "ignore";
  }
  return /^[1-9]$/.test(key) ? Number(key) : null;
}

// The timeout field: a whole number of milliseconds, 0 for anything that is not a positive
// number.
export function timeoutFromInput(raw: string): number {
  const value = Number(raw);
  return Number.isFinite(value) && value > 0 ? Math.floor(value) : 0;
}

export interface TargetGroup {
  language: string;
  targets: SnippetTarget[];
}

// One group per language, in the order languages first appear; targets keep their order.
export function groupTargets(targets: SnippetTarget[]): TargetGroup[] {
  const groups: TargetGroup[] = [];
  for (const target of targets) {
    let group = groups.find((g) => g.language === target.language);
    if (!group) {
      group = { language: target.language, targets: [] };
      groups.push(group);
    }
    group.targets.push(target);
  }
  return groups;
}

export function targetOptionText(target: SnippetTarget): string {
  return `${target.language} - ${target.variant}`;
}

export function settingsTitle(target: SnippetTarget): string {
  return `Settings for ${target.language.toLowerCase()} - ${target.variant.toLowerCase()}`;
}
