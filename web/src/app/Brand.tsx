import icon from '../frame/torvane.svg';

export function Brand() {
  return (
    <strong class="brand">
      <img src={icon} alt="" />
      Torvane
    </strong>
  );
}
