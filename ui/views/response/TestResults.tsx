import type { TestResult } from "../../state/records";
import { Icon } from "../icons";

type Props = { tests: TestResult[]; onOpenScript: () => void };

export function TestResults({ tests, onOpenScript }: Props) {
  const failed = tests.filter((t) => !t.passed).length;
  if (tests.length === 0) {
    return (
      <section className="test-results empty-state" aria-label="Test results">
        <p>No tests ran</p>
        <p className="hint">Add pm.test() assertions in the request Scripts → Post-response tab, then send again.</p>
        <button type="button" onClick={onOpenScript}>
          Open post-response script
        </button>
      </section>
    );
  }
  return (
    <section className="test-results" aria-label="Test results">
      <p className={`response-tests-summary ${failed > 0 ? "failed" : "passed"}`} data-testid="response-tests-summary">
        {tests.length - failed}/{tests.length} passed · {failed > 0 ? `${failed} failed` : "All tests passed"}
      </p>
      <ul>
        {tests.map((test, index) => (
          <li key={index} className={test.passed ? "passed" : "failed"}>
            <Icon name={test.passed ? "check" : "cross"} className="test-mark" label={test.passed ? "Passed" : "Failed"} /> {test.name}
            {!test.passed && test.error && <span className="test-error"> — {test.error}</span>}
          </li>
        ))}
      </ul>
    </section>
  );
}
