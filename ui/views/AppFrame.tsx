import "./AppFrame.css";
import { appInstance } from "../state/app_store";
import { AppContext } from "../state/use_store";
import { Workspace } from "./Workspace";

export function AppFrame() {
  return (
    <div className="app-frame">
      {/* The window has no system title bar: the host moves the window when this is dragged. */}
      <header className="title-bar" data-drag-region>
        Zephra
      </header>
      <main className="app-body">
        <AppContext.Provider value={appInstance()}>
          <Workspace />
        </AppContext.Provider>
      </main>
    </div>
  );
}
