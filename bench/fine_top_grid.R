# An experiment on the reference engine's grid (sourced by
# bench_lcph_coxph_attenuation.R and bench_lcph_null_grid.R): where the
# largest observed end is an exact time, the coarse lattice step below it
# also gets the points of a finer lattice (`top_resolution`, lcfit's default
# resolution), with the free midpoints rebuilt around them.
# with_fine_top(fit) runs fit() with lcph's grid so refined (in every grid the
# fit builds: without and with covariates) and restores the package's grid.
fine_top_grid <- function(original, top_resolution = 800) {
  build_grid <- get("build_grid", asNamespace("tarvemix"))
  function(left, right, resolution) {
    grid <- original(left, right, resolution)
    finite <- grid[is.finite(grid)]
    fixed <- finite[seq.int(1L, length(finite), by = 2L)]
    m <- length(fixed)
    if (!any(left == right & left == fixed[m])) return(grid)
    fine <- build_grid(list(left = left, right = right), c(0, Inf), top_resolution)
    step <- (fixed[m] - fixed[1L]) / floor(resolution)
    fine <- fine[is.finite(fine) & fine > fixed[m] - step & fine < fixed[m]]
    fixed <- sort(unique(c(fixed, fine)))
    m <- length(fixed)
    out <- numeric(2L * m - 1L)
    out[seq.int(1L, 2L * m - 1L, by = 2L)] <- fixed
    out[seq.int(2L, 2L * m - 2L, by = 2L)] <- (fixed[-m] + fixed[-1L]) / 2
    c(out, if (grid[length(grid)] == Inf) Inf)
  }
}

with_fine_top <- function(fit, top_resolution = 800) {
  original <- get("lcph_grid", asNamespace("tarvemix"))
  utils::assignInNamespace("lcph_grid", fine_top_grid(original, top_resolution), "tarvemix")
  on.exit(utils::assignInNamespace("lcph_grid", original, "tarvemix"))
  fit()
}
