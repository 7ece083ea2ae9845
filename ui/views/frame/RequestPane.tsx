// The active tab's request: the editor on top, its height splitter, the response below.
import { useRef } from "react";
import { useElementHeight } from "../use_element_height";
import { RequestEditor } from "../editor/RequestEditor";
import { ResponseView } from "../response/ResponseView";
import { editorContentHeight } from "./pane_size";
import { Splitter, usePaneSize } from "./ResizablePane";

export function RequestPane() {
  const pane = useRef<HTMLDivElement>(null);
  const paneHeight = useElementHeight(pane);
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
