// The sync engine's events in the store: remote changes reload the lists, and the engine's
// notices become toasts worded exactly as the core gives them (the core already applied the
// suppression windows). Applied events arriving during a reload cause one more reload after it,
// not one each.
import { listen as bridgeListen, type EventHandler, type Unlisten } from "../bridge";
import { reloadAfterRemoteChanges } from "./hydrate";
import type { ToastKind } from "./records";
import type { Store } from "./store";
import { toast } from "./toasts";

export type Listen = (event: string, handler: EventHandler) => Unlisten;

interface SyncNotice {
  kind: ToastKind;
  message: string;
  durationMs: number;
}

function isSyncNotice(payload: unknown): payload is SyncNotice {
  if (typeof payload !== "object" || payload === null) {
    return false;
  }
  const p = payload as Record<string, unknown>;
  return (
    (p.kind === "info" || p.kind === "danger") &&
    typeof p.message === "string" &&
    p.message !== "" &&
    typeof p.durationMs === "number"
  );
}

export function listenSyncEvents(store: Store, listen: Listen = bridgeListen): Unlisten {
  let reloading: Promise<void> | null = null;
  let again = false;
  const reload = (): void => {
    if (reloading) {
      again = true;
      return;
    }
    reloading = reloadAfterRemoteChanges(store)
      .catch((error: unknown) => console.error("Reloading after remote changes failed:", error))
      .finally(() => {
        reloading = null;
        if (again) {
          again = false;
          reload();
        }
      });
  };
  const offApplied = listen("sync-applied", () => reload());
  const offNotice = listen("sync-notice", (payload) => {
    if (isSyncNotice(payload)) {
      toast(store, { kind: payload.kind, message: payload.message, durationMs: payload.durationMs });
    }
  });
  return () => {
    offApplied();
    offNotice();
  };
}
