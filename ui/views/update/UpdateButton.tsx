// The title bar's "Update" button, shown while an update is known; it opens the update dialog
// the same way the menu item does.
import { useSyncExternalStore } from "react";
import { getKnownUpdate, subscribeKnownUpdate } from "../../state/update_slot";
import { CHECK_FOR_UPDATES_EVENT } from "../frame/commands";
import { Tooltip } from "../frame/Tooltip";
import "./UpdateButton.css";

export function UpdateButton() {
  const update = useSyncExternalStore(subscribeKnownUpdate, getKnownUpdate);
  if (!update) {
    return null;
  }
  return (
    <Tooltip text={`Zephra ${update.version} is ready`}>
      <button
        type="button"
        className="title-update-button"
        aria-label={`Update to ${update.version}`}
        onClick={() => window.dispatchEvent(new Event(CHECK_FOR_UPDATES_EVENT))}
      >
        Update
      </button>
    </Tooltip>
  );
}
