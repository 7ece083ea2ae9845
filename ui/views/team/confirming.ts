// Escape reaches every open dialog's listener; a dialog with a confirmation in front of it
// leaves Escape to that confirmation, so one press closes one layer.
export function unlessConfirming(close: () => void): () => void {
  return () => {
    if (document.querySelector('.team-dialog [role="alertdialog"]')) return;
    close();
  };
}
