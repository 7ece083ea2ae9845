// The expanded view of a body too large to keep in memory, read back from its spill file.
import { useCallback, useEffect, useState } from "react";
import type { ResponseRecord } from "../../state/records";
import type { Store } from "../../state/store";
import { spillRanges } from "./format";
import { readSpillView, type SpillPosition } from "./spill";

export type SpillState = {
  key: string;
  reading: boolean;
  text: string | null;
  position: SpillPosition;
  // Only a file too large to read whole can be paged through.
  pageable: boolean;
};

export const ENDS: SpillPosition = { kind: "ends" };

// Reads the spill file back for the expanded view: whole when small, else its two ends, and
// then whichever page the user moves to. A failed read leaves `text` null and the in-memory
// preview is shown instead.
export function useSpillText(
  store: Store,
  tabId: string | null,
  response: ResponseRecord | undefined,
  wanted: boolean,
): [SpillState | null, (position: SpillPosition) => void] {
  const key = wanted && response?.bodySpillPath ? `${tabId}\u0000${response.bodySpillPath}` : "";
  const [position, setPosition] = useState<{ key: string; at: SpillPosition }>({ key: "", at: { kind: "ends" } });
  const at = position.key === key ? position.at : ENDS;
  const atKey = at.kind === "ends" ? "ends" : `page ${at.index}`;
  const [state, setState] = useState<SpillState | null>(null);
  useEffect(() => {
    if (!key || !response?.bodySpillPath) {
      setState(null);
      return;
    }
    let live = true;
    const pageable = spillRanges(response.bodyBytes).length > 0;
    setState({ key, reading: true, text: null, position: at, pageable });
    const spill = {
      spillPath: response.bodySpillPath,
      contentType: response.contentType,
      textual: response.bodyEncoding !== "base64",
      bodyBytes: response.bodyBytes,
    };
    readSpillView(store.deps.invoke, spill, at).then(
      (text) => live && setState({ key, reading: false, text, position: at, pageable }),
      (error) => {
        console.warn("zephra: spill file not read:", error);
        if (live) setState({ key, reading: false, text: null, position: at, pageable });
      },
    );
    return () => {
      live = false;
    };
    // The key names the file; the response object itself may be re-created with the same file.
  }, [key, atKey]);
  const go = useCallback((next: SpillPosition) => setPosition({ key, at: next }), [key]);
  return [state && state.key === key ? state : null, go];
}
