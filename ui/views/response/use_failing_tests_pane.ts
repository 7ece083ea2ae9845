import { useEffect, useRef } from "react";
import type { Actions } from "../../state/actions";
import type { TestResult } from "../../state/records";

  // A new failing set of results brings the tests pane forward once; a user who then moves
  // to another pane stays there until the results change.
export function useFailingTestsPane(actions: Actions, tabId: string | null, tests: TestResult[]): void {
  const lastSeenTests = useRef<string | null>(null);
  useEffect(() => {
    if (!tabId) return;
    const seen = `${tabId}\u0000${JSON.stringify(tests.map((t) => [t.name, t.passed]))}`;
    if (seen === lastSeenTests.current) return;
    lastSeenTests.current = seen;
    if (tests.some((t) => !t.passed)) {
      actions.setResponsePane("tests");
    }
  }, [tabId, tests, actions]);
}
