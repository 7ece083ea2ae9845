import "./AppFrame.css";

export function AppFrame() {
  return (
    <div className="app-frame">
      {/* The window has no system title bar: the host moves the window when this is dragged. */}
      <header className="title-bar" data-drag-region>
        Zephra
      </header>
      <main className="app-body" />
    </div>
  );
}
