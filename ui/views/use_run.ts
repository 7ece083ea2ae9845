// Buttons call store actions that may fail (the core refused, the disk is full): the failure is
// shown as a notice rather than lost in the console. The action starts at once, inside the
// event, so a controlled input sees its new value before React re-renders it.
import { useCallback } from "react";
import { describeError } from "../transport";
import { useActions } from "../state/use_store";

export function useRun(): (work: () => unknown) => void {
  const actions = useActions();
  return useCallback(
    (work) => {
      const report = (error: unknown) => actions.toast({ kind: "danger", message: describeError(error) });
      try {
        const result = work();
        if (result instanceof Promise) {
          result.catch(report);
        }
      } catch (error) {
        report(error);
      }
    },
    [actions],
  );
}
