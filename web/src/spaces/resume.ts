// Auto-resume may happen once per page load: the first check, or any user
// action in the spaces manager, disarms it for good. It lives outside every
// component so leaving the Home page and coming back does not re-arm it.
let armed = true;

export const resumeArmed = {
  get: (): boolean => armed,
  clear: (): void => {
    armed = false;
  },
};
