// Paging a spilled body to a match of find.
import { useCallback, useEffect, useState } from "react";
import type { Actions } from "../../state/actions";
import { SPILL_PAGE_BYTES, type SpillPosition } from "./spill";

interface SpillMatchInput {
  actions: Actions;
  tabId: string | null;
  expanded: boolean;
  spillWanted: boolean;
  goToSpill: (position: SpillPosition) => void;
}

// Returns what find calls with a match's byte offset in the whole body.
export function useSpillMatch({ actions, tabId, expanded, spillWanted, goToSpill }: SpillMatchInput): (offset: number) => void {
  // Find in a spilled body pages to each match: the body is expanded first, then the page of
  // the match is read once the spill view exists.
  const [pendingPage, setPendingPage] = useState<number | null>(null);
  useEffect(() => {
    if (spillWanted && pendingPage !== null) {
      goToSpill({ kind: "page", index: pendingPage });
      setPendingPage(null);
    }
  }, [spillWanted, pendingPage, goToSpill]);
  return useCallback(
    (offset: number) => {
      if (!tabId) return;
      if (!expanded) actions.expandResponseBody(tabId);
      setPendingPage(Math.floor(offset / SPILL_PAGE_BYTES));
    },
    [tabId, expanded, actions],
  );
}
