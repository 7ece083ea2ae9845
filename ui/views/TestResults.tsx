import "./ResponseView.css";
import type { TestResult } from "../state/records";

type Props = { tests: TestResult[] };

export function TestResults({ tests }: Props) {
  const failed = tests.filter((t) => !t.passed).length;
  return (
    <section className="test-results" aria-label="Test results">
      <h3>Test results</h3>
      {tests.length === 0 ? (
        <p className="empty">No tests ran</p>
      ) : (
        <>
          <p>
            {tests.length - failed}/{tests.length} passed · {failed > 0 ? `${failed} failed` : "All tests passed"}
          </p>
          <ul>
            {tests.map((test, index) => (
              <li key={index} className={test.passed ? "passed" : "failed"}>
                {test.passed ? "✓" : "✗"} {test.name}
                {test.error && <span className="test-error"> — {test.error}</span>}
              </li>
            ))}
          </ul>
        </>
      )}
    </section>
  );
}
