// The body area's content for the chosen pane: headers, test results, the console, or the body
// as Pretty, Raw or Preview — truncated, whole, or read back from its spill file.
import type { ResponsePane } from "../../state/app_state";
import type { ConsoleLine, ResponseRecord, TestResult } from "../../state/records";
import { ConsolePane } from "./ConsolePane";
import { displayText, formatSize } from "./format";
import { HeadersPane, PreviewPane, PrettyPane, RawPane, type BodyView } from "./panes";
import { spillPageCount, type SpillPosition } from "./spill";
import { SpillPager } from "./SpillPager";
import { TestResults } from "./TestResults";
import type { SpillState } from "./use_spill_text";

type PaneBodyProps = {
  pane: ResponsePane;
  response: ResponseRecord;
  expanded: boolean;
  loadingFull: boolean;
  spill: SpillState | null;
  onSpillMove: (position: SpillPosition) => void;
  theme: string;
  tests: TestResult[];
  consoleLines: ConsoleLine[];
  onExpand: () => void;
  onOpenScript: () => void;
  onCopyFailed: () => void;
};

export function PaneBody(props: PaneBodyProps) {
  const { pane, response, expanded, loadingFull, spill } = props;
  if (pane === "headers") {
    return <HeadersPane headers={response.headers} onCopyFailed={props.onCopyFailed} />;
  }
  if (pane === "tests") {
    return <TestResults tests={props.tests} onOpenScript={props.onOpenScript} />;
  }
  if (pane === "console") {
    return <ConsolePane lines={props.consoleLines} />;
  }
  const size = formatSize(response.bodyBytes);
  if (loadingFull) {
    return <p className="response-note">Loading full response ({size})…</p>;
  }
  let view: BodyView;
  let banner: React.ReactNode = null;
  if (response.bodyTruncated && !expanded) {
    view = { text: response.body, mode: "truncated" };
    banner = (
      <button type="button" className="response-expand" onClick={props.onExpand}>
        Response is {size}. Showing a truncated view — show full response
      </button>
    );
  } else if (spill) {
    // Paging belongs to the text panes: Preview never shows a spilled body.
    const pager = spill.pageable && pane !== "preview" && (
      <SpillPager position={spill.position} bodyBytes={response.bodyBytes} disabled={spill.reading} onMove={props.onSpillMove} />
    );
    if (spill.reading) {
      return (
        <>
          <p className="response-note">Preparing {size} response view…</p>
          {pager}
          {pane !== "preview" && <p className="response-note">Reading from saved response…</p>}
        </>
      );
    }
    if (spill.text === null) {
      view = { text: response.body, mode: "truncated" };
    } else {
      view = { text: spill.text, mode: "spill" };
      const part = spill.position.kind === "page" ? spill.position.index + 1 : 0;
      banner = (
        <>
          <p className="response-banner">
            {part === 0
              ? `Full response (${size}) — viewer shows the start and end only. Copy and Save include the entire file.`
              : `Full response (${size}) — viewer shows part ${part} of ${spillPageCount(response.bodyBytes)}. Copy and Save include the entire file.`}
          </p>
          {pager}
        </>
      );
    }
  } else {
    view = { text: displayText(response.body, response.bodyBytes, response.bodyTruncated), mode: "whole" };
  }
  return (
    <>
      {banner}
      {pane === "pretty" && <PrettyPane view={view} contentType={response.contentType} />}
      {pane === "raw" && <RawPane view={view} contentType={response.contentType} />}
      {pane === "preview" && <PreviewPane view={view} response={response} theme={props.theme} />}
    </>
  );
}
