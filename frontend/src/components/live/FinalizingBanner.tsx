// The banner over live text while the finalize cascade replaces it.
export function FinalizingBanner() {
  return (
    <div className="live-off-card live-off-card--banner" role="status">
      <div className="live-off-card__title">Live transcript — finalizing…</div>
      <div className="live-off-card__body">The cleaned, diarized version will replace this when ready.</div>
    </div>
  );
}
