#' Log-concave maximum likelihood fit to exact and censored data
#'
#' Fits the distribution with a concave log-density that maximises the
#' likelihood of observations that are exact or known only to lie in an
#' interval (left-, right- or interval-censored), optionally weighted.
#'
#' The fitted log-density is piecewise linear. Its knots can only sit on the
#' points of a grid that holds every finite interval end; since with censored
#' data the best knots may fall inside the intervals, the grid also holds a
#' lattice of `resolution` equal steps across the range of the finite ends.
#' A larger `resolution` gives a finer grid, a likelihood closer to the
#' maximum over all log-concave densities, and a slower fit; the grid of a
#' multiple of `resolution` contains the coarser one. Where observations are
#' open towards an infinite bound of the support, the fitted density has an
#' exponential tail there.
#'
#' When the lattice makes up most of the grid, the fit first runs on a four
#' times coarser lattice and starts from that result on the full grid.
#'
#' Identical observations are collapsed into one with their total weight
#' before fitting; this leaves the likelihood unchanged.
#'
#' Finite interval ends (and `grid` positions) that agree to within a
#' relative 1e-12, such as `0.15` and `0.1 + 0.05`, are treated as the same
#' value: each such group of values is replaced by its smallest member, or by
#' a finite bound of `support` that lies in it. An interval whose two ends
#' agree in this way becomes an exact observation.
#'
#' A long fit can be interrupted (Ctrl-C, or SIGINT): it stops within about
#' a tenth of a second and R raises its usual interrupt.
#'
#' @param y the observations: a formula `Surv(...) ~ 1` (with `data`), a
#'   [survival::Surv()] object (types `"right"`, `"left"`, `"interval"`,
#'   `"interval2"`), a two-column matrix or data frame of left and right
#'   interval ends (`NA` or an infinite value for an open end; equal ends for
#'   an exact value), or a numeric vector of exactly observed values.
#' @param data a data frame in which to evaluate a formula `y`.
#' @param weights optional non-negative observation weights (frequencies);
#'   with a formula, a column of `data` may be named.
#' @param support the interval (lower, upper) that holds the distribution; open
#'   ends of the observations are mapped onto its bounds. By default `c(0,
#'   Inf)` for `Surv` responses (survival times) and `c(-Inf, Inf)` otherwise.
#' @param grid optional extra grid positions (inside `support`) at which knots
#'   may sit.
#' @param resolution number of equal grid steps across the range of the
#'   finite observation ends. The default, 800, keeps the log-likelihood
#'   within 1e-3 of that on a four times finer grid on the bundled data and
#'   on simulated samples of 100 to 1,000 interval-censored observations.
#' @param subset with a formula, an optional expression selecting the rows of
#'   `data` to use.
#' @param ... not used; naming an unknown argument is an error.
#' @return An object of class `lcfit`, a list with
#'   \item{knots}{positions of the knots of the fitted log-density.}
#'   \item{logdens}{the normalised log-density at the knots.}
#'   \item{tails}{a list with elements `left` and `right`: `NULL` where the
#'     fitted density has no tail, otherwise the `rate` of its exponential
#'     decay and the `mass` it holds.}
#'   \item{loglik}{the maximised log-likelihood.}
#'   \item{iterations}{the number of outer iterations of the fit (of its last
#'     stage, when it started from a fit on a coarser grid).}
#'   \item{converged}{`FALSE` if the fit stopped at its iteration limit.}
#'   \item{n}{the number of observations with positive weight.}
#'   \item{support}{the support used.}
#'   \item{observations}{the collapsed observations (`left`, `right`,
#'     `weight`), open ends mapped onto the support.}
#'   \item{grid_size}{the number of grid points.}
#'   \item{call}{the matched call.}
#' @seealso [dlc()], [plc()], [qlc()], [rlc()] for the fitted distribution;
#'   [plot.lcfit()], [summary.lcfit()].
#' @examples
#' fit <- lcfit(Surv(left, right, type = "interval2") ~ 1,
#'              data = cosmesis, subset = treatment == "RT")
#' fit
#' summary(fit)
#' plc(c(10, 20), fit)
#'
#' # exact observations
#' set.seed(1)
#' lcfit(rnorm(50))
#' @export
lcfit <- function(y, data, weights = NULL, support = NULL, grid = NULL,
                  resolution = 800, subset, ...) {
  call <- match.call()
  dots <- list(...)
  if (length(dots)) {
    names <- names(dots)
    shown <- if (is.null(names) || !nzchar(names[1L])) "an unnamed argument" else
      paste0("`", names[1L], "`")
    stop("lcfit() got ", shown, " it does not use", call. = FALSE)
  }
  if (missing(y)) stop("`y` is missing: give the observations", call. = FALSE)
  if (inherits(y, "formula")) {
    mf <- call[c(1L, match(c("y", "data", "weights", "subset"), names(call), 0L))]
    names(mf)[names(mf) == "y"] <- "formula"
    mf$na.action <- quote(stats::na.pass)
    mf[[1L]] <- quote(stats::model.frame)
    mf <- eval(mf, parent.frame())
    terms <- attr(mf, "terms")
    if (length(attr(terms, "term.labels")) || attr(terms, "response") != 1L) {
      stop("`y` must be a formula `Surv(...) ~ 1`: lcfit() fits no covariates",
           call. = FALSE)
    }
    response <- stats::model.response(mf)
    weights <- stats::model.weights(mf)
  } else {
    if (!missing(data)) stop("`data` is used only with a formula `y`", call. = FALSE)
    if (!missing(subset)) stop("`subset` is used only with a formula `y`", call. = FALSE)
    response <- y
  }
  ends <- response_ends(response, "y")
  if (is.null(support)) support <- if (ends$surv) c(0, Inf) else c(-Inf, Inf)
  support <- check_support(support)
  check_data_has_maximum(pmax(ends$left, support[1L]), pmin(ends$right, support[2L]), ends$left == ends$right, seq_along(ends$left), support, "y")
  resolution <- check_resolution(resolution)
  extra <- check_grid_extra(grid, support)
  obs <- prepare_observations(ends, weights, support, "y")
  # An extra position within rounding of an end is that end.
  if (length(extra)) extra <- merge_close_values(extra, c(support, obs$left, obs$right))

  positions <- build_grid(obs, support, resolution, extra)
  start <- coarse_start(obs, support, resolution, extra, positions)
  fit <- lcfit_native(positions, match(obs$left, positions), match(obs$right, positions),
                      obs$weight, start$knots, start$logdens)
  if (!fit$converged) {
    warning("lcfit() stopped at its iteration limit (", fit$iterations,
            " iterations) before the log-density settled", call. = FALSE)
  }
  d <- fit$dist
  tails <- list(
    left = if (d$left_tail) list(rate = d$slopes[1L], mass = d$tail_mass[["left"]]),
    right = if (d$right_tail) {
      list(rate = -d$slopes[length(d$slopes)], mass = d$tail_mass[["right"]])
    }
  )
  structure(list(
    knots = fit$knots,
    logdens = fit$logdens,
    tails = tails,
    loglik = fit$loglik,
    iterations = fit$iterations,
    converged = fit$converged,
    n = obs$n,
    support = support,
    observations = data.frame(left = obs$left, right = obs$right, weight = obs$weight),
    grid_size = length(positions),
    dist = d,
    call = call
  ), class = "lcfit")
}

# Where the lattice makes up most of the grid, the fit converges faster, and
# to a higher likelihood, when it starts from the fit on a four times coarser
# lattice, whose points all lie on the finer one. NULL (the default start)
# when the data ends dominate the grid or the coarse knots do not all fall on
# the fine grid.
coarse_start <- function(obs, support, resolution, extra, positions) {
  if (resolution < 8) return(NULL)
  coarse <- build_grid(obs, support, resolution / 4, extra)
  if (length(coarse) > 0.5 * length(positions)) return(NULL)
  fit <- lcfit_native(coarse, match(obs$left, coarse), match(obs$right, coarse), obs$weight)
  knots <- match(fit$knots, positions)
  if (anyNA(knots)) return(NULL)
  list(knots = knots, logdens = fit$logdens)
}
