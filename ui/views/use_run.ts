// Buttons call store actions that may fail (the core refused, the disk is full): the failure is
// shown as a notice rather than lost in the console. The action starts at once, inside the
// event, so a controlled input sees its new value before React re-renders it.
import { useCallback } from "react";
import type { Actions } from "../state/actions";
import { describeError } from "../transport";
import { useActions } from "../state/use_store";

// Runs `work` now; its failure, thrown or rejected, becomes a notice.
export function runReporting(actions: Pick<Actions, "toast">, work: () => unknown): void {
  const report = (error: unknown) => actions.toast({ kind: "danger", message: describeError(error) });
  try {
    const result = work();
    if (result instanceof Promise) {
      result.catch(report);
    }
  } catch (error) {
    report(error);
  }
}

export function useRun(): (work: () => unknown) => void {
  const actions = useActions();
  return useCallback((work) => runReporting(actions, work), [actions]);
}
