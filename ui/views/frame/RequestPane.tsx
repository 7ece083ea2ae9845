// The active tab's request: the editor on top, its height splitter, the response below.
import { useEffect, useRef, useState } from "react";
import { RequestEditor } from "../editor/RequestEditor";
import { ResponseView } from "../response/ResponseView";
import { editorContentHeight } from "./pane_size";
import { Splitter, usePaneSize } from "./ResizablePane";

function usePaneHeight(element: React.RefObject<HTMLElement | null>): number {
  const [height, setHeight] = useState(0);
  useEffect(() => {
    const node = element.current;
    if (!node) {
      return;
    }
    const measure = () => setHeight(node.clientHeight);
    measure();
    if (typeof ResizeObserver === "function") {
      const observer = new ResizeObserver(measure);
      observer.observe(node);
      return () => observer.disconnect();
    }
    window.addEventListener("resize", measure);
    return () => window.removeEventListener("resize", measure);
  }, [element]);
  return height;
}

export function RequestPane() {
  const pane = useRef<HTMLDivElement>(null);
  const paneHeight = usePaneHeight(pane);
  const { size, setSize, reset } = usePaneSize("editor");
  const contentHeight = editorContentHeight(size, paneHeight);
  return (
    <div className="request-pane" ref={pane}>
      <div className="request-pane-editor">
        <RequestEditor contentHeight={contentHeight} />
      </div>
      <Splitter pane="editor" edge="bottom" label="Resize request editor" size={size} onSize={setSize} onReset={reset} className="request-pane-splitter" />
      <div className="request-pane-response">
        <ResponseView />
      </div>
    </div>
  );
}
