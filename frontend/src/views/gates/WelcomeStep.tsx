// The wizard's first page.
export function WelcomeStep({ onStart }: { onStart: () => void }) {
  return (
    <section className="surface">
      <h2 className="h2">Welcome to Tamsu</h2>
      <p>
        Tamsu records, transcribes, and summarizes your meetings — entirely on your own machine. No bot joins the call, and your recordings never leave your computer
        unless you choose a cloud AI provider.
      </p>
      <p className="meta">
        Setup takes about a minute: tell Tamsu your name, pick where to store your data, secure your keys, optionally connect an AI provider for summaries, and
        choose your microphone.
      </p>
      <button className="btn btn--primary" onClick={onStart}>
        Get started
      </button>
    </section>
  );
}
