// Where the update and About screens meet the window: the menu's events, the silent check after
// start, the one-time install-location warning, and the two dialogs. Only the known update and
// the running version (update_slot.ts) are part of the first screen; the flows, the dialogs and
// their texts are fetched when first needed.
import { lazy, Suspense, useEffect, useState } from "react";
import { inDesktopShell } from "../../bridge";
import { refreshCurrentVersion } from "../../state/update_slot";
import { useActions, useAppState } from "../../state/use_store";
import { CHECK_FOR_UPDATES_EVENT, INSTALL_PREVIOUS_EVENT } from "../frame/commands";
import { currentOs } from "../frame/platform";

const UpdateDialog = lazy(() => import("./UpdateDialog").then((m) => ({ default: m.UpdateDialog })));
const AboutDialog = lazy(() => import("./AboutDialog").then((m) => ({ default: m.AboutDialog })));

// The silent check waits this long after the first screen, out of the way of start-up.
export const AUTO_CHECK_DELAY_MS = 2500;

const flows = () => import("../../state/update_dialog");

// The warning is for the start of the application, not for each mount of the frame.
let locationChecked = false;

export function forgetLocationCheck(): void {
  locationChecked = false;
}

export function UpdateScreens() {
  const actions = useActions();
  // The update dialog is mounted from the first flow on; it draws nothing while closed.
  const [flowsUsed, setFlowsUsed] = useState(false);
  const aboutOpen = useAppState((s) => s.aboutOpen);

  useEffect(() => {
    const run = (flow: (m: Awaited<ReturnType<typeof flows>>) => Promise<void>) => {
      setFlowsUsed(true);
      flows()
        .then(flow)
        .catch((error: unknown) => console.error("zephra: update screens not loaded:", error));
    };
    // The silent check mounts the dialog only when it has something to show.
    const autoCheck = () =>
      flows()
        .then(async (m) => {
          await m.runAutomaticCheck();
          if (m.getUpdateDialog().open) {
            setFlowsUsed(true);
          }
        })
        .catch((error: unknown) => console.error("zephra: update screens not loaded:", error));
    const onCheck = () => run((m) => m.checkInMenuMode());
    const onPrevious = () => run((m) => m.startPreviousVersionFlow());
    window.addEventListener(CHECK_FOR_UPDATES_EVENT, onCheck);
    window.addEventListener(INSTALL_PREVIOUS_EVENT, onPrevious);
    let timer: ReturnType<typeof setTimeout> | undefined;
    if (inDesktopShell()) {
      void refreshCurrentVersion();
      timer = setTimeout(autoCheck, AUTO_CHECK_DELAY_MS);
    }
    if (!locationChecked && inDesktopShell() && currentOs() === "mac") {
      locationChecked = true;
      import("../../state/update")
        .then((m) => m.installLocationNotice(currentOs()))
        .then((notice) => notice && actions.toast(notice))
        .catch((error: unknown) => console.warn("zephra: install location not checked:", error));
    }
    return () => {
      window.removeEventListener(CHECK_FOR_UPDATES_EVENT, onCheck);
      window.removeEventListener(INSTALL_PREVIOUS_EVENT, onPrevious);
      clearTimeout(timer);
    };
  }, [actions]);

  return (
    <>
      {flowsUsed && (
        <Suspense fallback={null}>
          <UpdateDialog />
        </Suspense>
      )}
      {aboutOpen && (
        <Suspense fallback={null}>
          <AboutDialog />
        </Suspense>
      )}
    </>
  );
}
