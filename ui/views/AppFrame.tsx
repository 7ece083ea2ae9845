import "./AppFrame.css";
import { appInstance } from "../state/app_store";
import { AppContext } from "../state/use_store";
import { MigrationPrompt, SignInDialog, SignOutPrompt, SigningOutOverlay } from "./account/AccountDialogs";
import { FrameErrorBoundary } from "./frame/screens";
import { StatusBar } from "./frame/StatusBar";
import { TitleBar } from "./frame/TitleBar";
import { useWindowCommands } from "./frame/useWindowCommands";
import { TeamDialog } from "./team/TeamDialog";
import { VaultDialog } from "./team/VaultDialog";
import { WorkspaceSettingsDialog } from "./team/WorkspaceSettingsDialog";
import { Workspace } from "./Workspace";

function Frame() {
  useWindowCommands();
  return (
    <div className="app-frame">
      <TitleBar />
      <main className="app-body">
        <Workspace />
      </main>
      <StatusBar />
      <SignInDialog />
      <SignOutPrompt />
      <MigrationPrompt />
      <SigningOutOverlay />
      <TeamDialog />
      <WorkspaceSettingsDialog />
      <VaultDialog />
    </div>
  );
}

export function AppFrame() {
  return (
    <AppContext.Provider value={appInstance()}>
      <FrameErrorBoundary header={<TitleBar bare />}>
        <Frame />
      </FrameErrorBoundary>
    </AppContext.Provider>
  );
}
