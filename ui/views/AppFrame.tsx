export function AppFrame() {
  return (
    <div className="app-frame">
      <header className="title-bar">Zephra</header>
      <main className="app-body" />
    </div>
  );
}
