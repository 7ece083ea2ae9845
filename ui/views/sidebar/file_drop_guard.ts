// Files dragged in from the desktop must not replace the page (the browser's default is to open
// a dropped file). While any tree or tab strip is on screen the window refuses file drags,
// except over an element marked `data-file-drop` (an import area that takes files itself).
import { useEffect } from "react";

let users = 0;

function carriesFiles(event: DragEvent): boolean {
  return Array.from(event.dataTransfer?.types ?? []).includes("Files");
}

function insideDropZone(event: DragEvent): boolean {
  return event.target instanceof Element && event.target.closest("[data-file-drop]") !== null;
}

function refuse(event: DragEvent): void {
  if (!carriesFiles(event) || insideDropZone(event)) {
    return;
  }
  event.preventDefault();
  if (event.dataTransfer) {
    event.dataTransfer.dropEffect = "none";
  }
}

export function useFileDropGuard(): void {
  useEffect(() => {
    if (users++ === 0) {
      window.addEventListener("dragover", refuse);
      window.addEventListener("drop", refuse);
    }
    return () => {
      if (--users === 0) {
        window.removeEventListener("dragover", refuse);
        window.removeEventListener("drop", refuse);
      }
    };
  }, []);
}
