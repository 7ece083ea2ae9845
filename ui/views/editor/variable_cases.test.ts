// The core tokenises and looks up variables too; this runs the same table of cases as its
// GoogleTest suite, so the page's copy of the rules cannot drift from the core's.
import { describe, expect, it } from "vitest";
import type { VariableScope } from "../../state/environments";
import shared from "../../../tests/shared/variable_cases.json";
import { describeVariable, splitVariableTokens, variableTokenRanges } from "./variables";

interface TokenCase {
  label: string;
  text: string;
  segments: string[][];
}

interface LookupCase {
  label: string;
  scope: VariableScope;
  name: string;
  description: unknown;
}

const tokens = shared.tokens as TokenCase[];
const lookups = shared.lookups as unknown as LookupCase[];

describe("shared variable cases: tokens", () => {
  it.each(tokens.map((c) => [c.label, c] as const))("%s", (_label, c) => {
    const segments = splitVariableTokens(c.text);
    expect(segments.map((s) => (s.kind === "reference" ? ["reference", s.text, s.name] : ["text", s.text]))).toEqual(c.segments);
    // Offsets point at the segment's own text, and the editor's highlight ranges are the references.
    for (const s of segments) {
      expect(c.text.slice(s.start, s.start + s.text.length)).toBe(s.text);
    }
    const references = segments.filter((s) => s.kind === "reference");
    expect(variableTokenRanges(c.text)).toEqual(
      references.map((s) => ({ from: s.start, to: s.start + s.text.length, name: s.kind === "reference" ? s.name : "" })),
    );
  });
});

describe("shared variable cases: lookups", () => {
  it.each(lookups.map((c) => [c.label, c] as const))("%s", (_label, c) => {
    expect(describeVariable(c.name, c.scope)).toEqual(c.description);
  });
});
