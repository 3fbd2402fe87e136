// Text functions of the Display section.

/** The zoom factor as a whole percentage. */
export const zoomPercent = (z: number): string => `${Math.round(z * 100)}%`;
