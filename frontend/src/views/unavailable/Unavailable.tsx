// Stand-in for views that this version does not have yet.
export function Unavailable({ name }: { name: string }) {
  return (
    <div className="unavailable surface" data-view={name}>
      <h1 className="h1">{name}</h1>
      <p className="meta">This view is not available in this version.</p>
    </div>
  );
}
