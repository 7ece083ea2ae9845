// A failed send, as a card where the body would be or as a line under a response.
import { errorCardFor } from "./format";

export function ErrorCard({ error, code }: { error: string; code: string | undefined }) {
  const card = errorCardFor(error, code);
  return (
    <div className="response-error-card" role="alert">
      <p className="title">{card.title}</p>
      {card.detail && <p className="detail">{card.detail}</p>}
      <p className="hint">{card.hint}</p>
    </div>
  );
}

export function ErrorLine({ error, code }: { error: string; code: string | undefined }) {
  const card = errorCardFor(error, code);
  return (
    <p className="response-error-line" role="alert">
      {card.title}
      {card.detail ? `: ${card.detail}` : ""} — {card.hint}
    </p>
  );
}
