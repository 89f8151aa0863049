// The lesson grid's shape, each rule written here once. The list lays its cards out by it and guesses their
// height from it; a card crops its poster to the poster's shape. The views set these as CSS custom
// properties, which their styles read.
export const columns = 4;
export const gap = 10; // px, between the columns and between the rows
export const poster = { width: 2, height: 1 }; // the shape a poster is cropped to
